// Device services: the device-interface registry, opening filters, property and
// stream requests and pin creation, in the shapes the device layer calls them.
//
// Device interfaces are published by two drivers (see ks_platform.h): ALSA (one
// render and/or one capture interface per PCM) and the simulated driver. Each
// interface is registered under KSCATEGORY_AUDIO with an alias under
// KSCATEGORY_RENDER or KSCATEGORY_CAPTURE, carries a path ("alsa:..." or "sim:...")
// and a "FriendlyName" registry value.
#pragma once

#include "ks_records.h"
#include "ks_sync.h"

// ---- opening a filter ----------------------------------------------------------
constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000u;

// Opens the filter behind a device path. INVALID_HANDLE_VALUE on failure, with
// GetLastError ERROR_FILE_NOT_FOUND (no such device) or the driver's error.
HANDLE CreateFileA(const char* path, DWORD access, DWORD share, void* security, DWORD disposition,
                   DWORD flags, HANDLE templateFile);

// Sends a request to a filter or pin handle.
//  IOCTL_KS_PROPERTY: in = KSPROPERTY (or KSP_PIN), out = the answer (get) or the value (set).
//    Answers at once (TRUE, *bytes set) or fails with GetLastError: ERROR_MORE_DATA or
//    ERROR_INSUFFICIENT_BUFFER (answer too small; with outSize 0 *bytes holds the size
//    needed), ERROR_NOT_FOUND (property not supported), ERROR_IO_PENDING (the answer
//    completes later and signals overlapped->hEvent; the byte count then is in
//    overlapped->InternalHigh).
//  IOCTL_KS_READ_STREAM / IOCTL_KS_WRITE_STREAM on a pin: out = one KSSTREAM_HEADER,
//    outSize = its Size. The request is queued and the call returns FALSE with
//    ERROR_IO_PENDING at once; the event of overlapped (required) is reset then and
//    signalled on completion (see GetOverlappedResult). Requests complete in the
//    order they were queued. Any other error means the request was
//    refused and nothing will be signalled.
BOOL DeviceIoControl(HANDLE handle, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
                     DWORD* bytes, OVERLAPPED* overlapped);

// Creates a pin instance on a filter from a connection request (KSPIN_CONNECT
// followed by the data format). Returns 0 and the pin handle, or a Windows error.
// A pin starts in KSSTATE_STOP; set KSSTATE_RUN through KSPROPSETID_Connection /
// KSPROPERTY_CONNECTION_STATE. Setting KSSTATE_STOP cancels every queued request
// (completed with ERROR_OPERATION_ABORTED and what had arrived so far).
using KsCreatePinFunction = DWORD (*)(HANDLE filter, KSPIN_CONNECT* connect, DWORD access, HANDLE* pin);
DWORD KsCreatePin(HANDLE filter, KSPIN_CONNECT* connect, DWORD access, HANDLE* pin);

// Finds the pin-creation entry by library and symbol name, as a dynamic lookup
// would: "ksuser.dll" / "KsCreatePin" is the only pair known. Null when unknown.
KsCreatePinFunction KsLookupCreatePin(const char* library, const char* symbol);

// ---- device-interface registry ---------------------------------------------------
constexpr DWORD DIGCF_PRESENT = 0x02;
constexpr DWORD DIGCF_DEVICEINTERFACE = 0x10;
constexpr DWORD SPINT_ACTIVE = 1;
constexpr DWORD SPINT_DEFAULT = 2;
constexpr DWORD SPINT_REMOVED = 4;
constexpr DWORD KEY_QUERY_VALUE = 1;
constexpr DWORD REG_SZ = 1;

struct SP_DEVICE_INTERFACE_DATA {
    DWORD cbSize; // 28
    GUID InterfaceClassGuid;
    DWORD Flags;
    uint32_t Reserved; // index of the interface inside its set
};
struct SP_DEVINFO_DATA {
    DWORD cbSize; // 28
    GUID ClassGuid;
    DWORD DevInst;
    uint32_t Reserved;
};
#pragma pack(push, 1)
struct SP_DEVICE_INTERFACE_DETAIL_DATA_A {
    DWORD cbSize; // 5
    char DevicePath[1];
};
#pragma pack(pop)
static_assert(sizeof(SP_DEVICE_INTERFACE_DATA) == 28);
static_assert(sizeof(SP_DEVINFO_DATA) == 28);

// Snapshot of the present interfaces of a category (flags must include
// DIGCF_DEVICEINTERFACE). INVALID_HANDLE_VALUE on failure.
HDEVINFO SetupDiGetClassDevsA(const GUID* category, const char* enumerator, void* window, DWORD flags);
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, SP_DEVINFO_DATA* device, const GUID* category, DWORD index,
                                 SP_DEVICE_INTERFACE_DATA* data);
BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* data,
                                      SP_DEVICE_INTERFACE_DETAIL_DATA_A* detail, DWORD detailSize,
                                      DWORD* requiredSize, SP_DEVINFO_DATA* device);
BOOL SetupDiGetDeviceInterfaceAlias(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* data, const GUID* aliasCategory,
                                    SP_DEVICE_INTERFACE_DATA* alias);
HKEY SetupDiOpenDeviceInterfaceRegKey(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* data, DWORD reserved,
                                      DWORD access);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set);

// Registry values of an interface key. Returns ERROR_SUCCESS or a Windows error.
LONG RegQueryValueExA(HKEY key, const char* name, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size);
LONG RegCloseKey(HKEY key);
