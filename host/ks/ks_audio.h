// Audio filters and pins: keep the pins that can stream PCM, match wave formats
// against their data ranges and open render and capture pins.
#pragma once

#include "CKsFilter.h"

class CKsAudPin;

class CKsAudFilter : public CKsFilter {
public:
    CKsAudFilter(const char* pszName, HRESULT* phr, const char* pszFriendlyName);
    // Builds audio pin objects, keeping only pins that can stream audio.
    HRESULT EnumeratePins() override;
};

class CKsAudRenFilter : public CKsAudFilter {
public:
    CKsAudRenFilter(const char* pszName, HRESULT* phr, const char* pszFriendlyName);
    // First render sink pin whose data ranges accept the format.
    CKsAudPin* FindViablePin(const WAVEFORMATEX* pwfx);
    // An open render pin that the caller then owns (it leaves this filter), or null;
    // m_pszLastError says why not.
    CKsAudPin* CreateRenderPin(const WAVEFORMATEX* pwfx);

    const char* m_pszLastError;
};

class CKsAudCapFilter : public CKsAudFilter {
public:
    CKsAudCapFilter(const char* pszName, HRESULT* phr, const char* pszFriendlyName);
    CKsAudPin* FindViablePin(const WAVEFORMATEX* pwfx);
    // An open capture pin that stays owned by this filter, or null.
    CKsAudPin* CreateCapturePin(const WAVEFORMATEX* pwfx);
};

class CKsAudPin : public CKsPin {
public:
    CKsAudPin(CKsAudFilter* pFilter, ULONG nId, HRESULT* phr);
    ~CKsAudPin() override;

    // Checks the standard interface and medium and saves the audio data ranges.
    HRESULT Init();
    // Completes the connection request with a WAVEFORMATEX or WAVEFORMATEXTENSIBLE.
    HRESULT SetFormat(const WAVEFORMATEX* pwfx);
    // True when a saved data range admits the format.
    bool IsFormatSupported(const WAVEFORMATEX* pwfx) const;

    CKsList<KSDATARANGE_AUDIO> m_listDataRange; // owned copies
    CKsAudFilter* m_pAudFilter;
    WAVEFORMATEX* m_pWaveFormatEx;                 // copy of the last format set, owned
    KSDATAFORMAT_WAVEFORMATEX* m_pksDataFormatWfx; // inside m_pksPinCreate
};

class CKsAudRenPin : public CKsAudPin {
public:
    CKsAudRenPin(CKsAudFilter* pFilter, ULONG nId, HRESULT* phr);
    ~CKsAudRenPin() override;
};

class CKsAudCapPin : public CKsAudPin {
public:
    CKsAudCapPin(CKsAudFilter* pFilter, ULONG nId, HRESULT* phr);
    ~CKsAudCapPin() override;
};
