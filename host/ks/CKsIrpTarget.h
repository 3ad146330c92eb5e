// CKsIrpTarget: the base of every kernel-streaming object the program opens. It
// holds the handle and sends synchronous property requests to the object.
#pragma once

#include "platform/ks_device.h"
#include "trace.h"

class CKsIrpTarget {
public:
    CKsIrpTarget();
    virtual ~CKsIrpTarget() = default;
    CKsIrpTarget(const CKsIrpTarget&) = delete;
    CKsIrpTarget& operator=(const CKsIrpTarget&) = delete;

    HANDLE GetHandle() const { return m_handle; }

    // True for anything but null and INVALID_HANDLE_VALUE.
    static bool IsValidHandle(HANDLE handle);
    // Closes a valid handle and leaves INVALID_HANDLE_VALUE; returns the close
    // result, or 1 when there was nothing to close.
    static BOOL SafeCloseHandle(HANDLE& handle);

    // Sends one IOCTL_KS_PROPERTY request and waits for its answer. An answer size
    // of 0 makes it a size query: "more data" then succeeds with the size needed in
    // *bytesReturned. After any failure *bytesReturned is 0.
    static HRESULT SyncIoctl(HANDLE handle, void* request, ULONG requestSize, void* answer, ULONG answerSize,
                             ULONG* bytesReturned);

    // Reads a multiple-item property of this object into a new buffer the caller
    // releases with free(), in every case. A property of size 0 leaves *items alone.
    HRESULT GetPropertyMulti(const GUID& set, ULONG id, KSMULTIPLE_ITEM** items);

    // Sets a property of this object to a value.
    HRESULT SetPropertySimple(const GUID& set, ULONG id, void* value, ULONG size);

    HANDLE m_handle;
};
