// Filters, pins and nodes: a kernel-streaming device is a filter with numbered
// pins; a pin is opened from a connection request and then streams.
#pragma once

#include "CKsIrpTarget.h"
#include "CKsList.h"

class CKsPin;

// One node of a filter's topology.
class CKsNode {
public:
    CKsNode(ULONG nodeId, const GUID& nodeType);

    ULONG m_ulNodeId;
    char m_szTag[4]; // "NONE", not zero-terminated
    GUID m_guidType;
};

enum { eFilterPlain = 0, eFilterRender = 1, eFilterCapture = 2 };
enum { ePinPlain = 0, ePinRender = 1, ePinCapture = 2 };

class CKsFilter : public CKsIrpTarget {
public:
    // pszName: the device path (required); pszFriendlyName may be null.
    CKsFilter(const char* pszName, HRESULT* phr, const char* pszFriendlyName);
    ~CKsFilter() override;

    // Opens the device path.
    virtual HRESULT Instantiate();
    // Reads the topology nodes into m_listNodes.
    virtual HRESULT EnumerateNodes();
    // Creates a pin object per pin id and classifies them.
    virtual HRESULT EnumeratePins();
    // Deletes nodes and owned pins, empties the classification lists; returns 0.
    virtual HRESULT DestroyLists();

    // Sorts the pins list into the five classification lists.
    HRESULT ClassifyPins();
    // One KSP_PIN get request on the filter handle.
    HRESULT GetPinPropertySimple(ULONG nPinId, ULONG ulPropertyId, void* pvBuffer, ULONG cbBuffer);
    // Size query, allocation, request: a KSMULTIPLE_ITEM the caller releases with free().
    HRESULT GetPinPropertyMulti(ULONG nPinId, ULONG ulPropertyId, KSMULTIPLE_ITEM** ppKsMultipleItem);

    const char* GetFriendlyName() const { return m_szFriendlyName; }
    const char* GetDevicePath() const { return m_szFilterName; }

    char m_szFriendlyName[260];
    CKsList<CKsNode> m_listNodes;            // owned
    CKsList<CKsPin> m_listPins;              // owned
    CKsList<CKsPin> m_listRenderSinkPins;    // in, sink or both
    CKsList<CKsPin> m_listCaptureSourcePins; // out, source or both
    CKsList<CKsPin> m_listCaptureSinkPins;   // out, sink or both
    CKsList<CKsPin> m_listRenderSourcePins;  // in, source or both
    CKsList<CKsPin> m_listNoCommPins;        // communication none
    ULONG m_eFilterType;
    char m_szFilterName[260]; // device path

protected:
    void DeleteAllPins();
};

// What the pin's driver says about it.
struct KsPinDescriptor {
    ULONG cInterfaces;
    KSPIN_INTERFACE* pInterfaces;
    ULONG cMediums;
    KSPIN_MEDIUM* pMediums;
    ULONG cDataRanges;
    KSDATARANGE* pDataRanges; // each range starts FormatSize bytes after the previous
    ULONG DataFlow;
    ULONG Communication;
    KSPIN_CINSTANCES CInstances;
    KSPIN_CINSTANCES CInstancesGlobal;
};

class CKsPin : public CKsIrpTarget {
public:
    CKsPin(CKsFilter* pFilter, ULONG nId, HRESULT* phr);
    ~CKsPin() override;

    // Opens a pin instance from the connection request (nothing without one).
    virtual HRESULT Instantiate(bool bLooped = false);
    // Sets the streaming state; the recorded state changes only on success.
    virtual HRESULT SetState(KSSTATE ksState);

    // Reads the pin's description; 1 when some property could not be read, else 0.
    HRESULT Init();
    // Stops and closes an open instance; nothing when not open.
    void ClosePin();
    // Queue one stream request; the OVERLAPPED event is signalled on completion.
    HRESULT ReadData(KSSTREAM_HEADER* pKSSH, OVERLAPPED* pOVL);
    HRESULT WriteData(KSSTREAM_HEADER* pKSSH, OVERLAPPED* pOVL);

    ULONG GetDataFlow() const { return m_Descriptor.DataFlow; }
    ULONG GetCommunication() const { return m_Descriptor.Communication; }
    KSSTATE GetState() const { return m_ksState; }
    ULONG GetId() const { return m_nId; }
    // When set, its handle goes into the connection request as PinToHandle.
    void SetLinkPin(CKsIrpTarget* target) { m_pLinkPin = target; }

    KSPIN_CONNECT* m_pksPinCreate;
    ULONG m_cbPinCreateSize;
    ULONG m_nId;
    CKsFilter* m_pFilter;
    GUID m_guidCategory;
    KsPinDescriptor m_Descriptor;
    KSMULTIPLE_ITEM* m_pksDataRangesBuf;
    KSMULTIPLE_ITEM* m_pksMediumsBuf;
    KSMULTIPLE_ITEM* m_pksInterfacesBuf;
    ULONG m_nPinType;
    KSSTATE m_ksState;
    char m_szFriendlyName[260];
    bool m_bLooped;
    CKsIrpTarget* m_pLinkPin;
};
