/*
 * Holds the handle shared by filters and pins and turns kernel-streaming property requests into
 * blocking calls. SyncIoctl sends one request on an overlapped handle and waits on a private
 * event; GetPropertyMulti builds on it with a size query followed by a sized read, and
 * SetPropertySimple with a set request. Handles are kept either valid or INVALID_HANDLE_VALUE, so
 * SafeCloseHandle can be called repeatedly.
 */
#include "CKsIrpTarget.h"

#include <algorithm>
#include <cstdlib>
#include <new>

CKsIrpTarget::CKsIrpTarget() : m_handle(INVALID_HANDLE_VALUE) {}

bool CKsIrpTarget::IsValidHandle(HANDLE handle) {
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

BOOL CKsIrpTarget::SafeCloseHandle(HANDLE& handle) {
    // Returning 1 for an unopened or already closed handle lets destructors and ClosePin call this
    // without checking first.
    if (!IsValidHandle(handle)) return 1;
    BOOL result = CloseHandle(handle);
    // Reset even if CloseHandle failed, so a second call does not try to close it again.
    handle = INVALID_HANDLE_VALUE;
    return result;
}

HRESULT CKsIrpTarget::SyncIoctl(HANDLE handle, void* request, ULONG requestSize, void* answer,
                                ULONG answerSize, ULONG* bytesReturned) {
    static const char* const kName = "CKsIrpTarget::SyncIoctl";
    TraceEnter("CKsIrpTarget::SyncIoctl()");
    ULONG local = 0;
    // bytesReturned is optional; a local absorbs the count when it is null.
    if (!bytesReturned) bytesReturned = &local;
    *bytesReturned = 0;
    if (!IsValidHandle(handle)) {
        TraceMessage(1, "CKsIrpTarget::SyncIoctl Invalid Handle");
        return TraceLeave(kName, E_FAIL);
    }
    OVERLAPPED overlapped{};
    // Auto-reset event private to this call, closed before returning.
    HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    if (!event) {
        TraceMessage(1, "CKsIrpTarget::SyncIoctl CreateEvent failed");
        return TraceLeave(kName, E_OUTOFMEMORY);
    }
    // The lowest bit keeps the completion from being posted to a completion port.
    overlapped.hEvent = reinterpret_cast<HANDLE>(reinterpret_cast<ULONG_PTR>(event) | 1);
    DWORD bytes = 0;
    HRESULT hr = S_OK;
    // Immediate success means the driver completed synchronously and bytes is final.
    if (DeviceIoControl(handle, IOCTL_KS_PROPERTY, request, requestSize, answer, answerSize, &bytes,
                        &overlapped)) {
        *bytesReturned = bytes;
    } else {
        DWORD error = GetLastError();
        if (error == ERROR_IO_PENDING) {
            // Blocks with no timeout until the driver completes the request.
            DWORD wait = WaitForSingleObject(event, INFINITE);
            if (wait != WAIT_OBJECT_0) {
                TraceMessage(1, "CKsIrpTarget::SyncIoctl WaitForSingleObject failed dwWait:0x%08x", wait);
                hr = E_FAIL;
            } else if (overlapped.Internal != 0) {
                // Completed, but with an error: the answer buffer holds nothing valid.
                hr = (overlapped.Internal == ERROR_MORE_DATA ||
                      overlapped.Internal == ERROR_INSUFFICIENT_BUFFER) &&
                             answerSize == 0
                         ? S_OK
                         : E_FAIL;
                if (hr == S_OK) *bytesReturned = static_cast<ULONG>(overlapped.InternalHigh);
            } else {
                // The true count of a late completion, never more than the buffer.
                *bytesReturned = static_cast<ULONG>(std::min<ULONG_PTR>(overlapped.InternalHigh, answerSize));
            }
        } else if (error == ERROR_INSUFFICIENT_BUFFER || error == ERROR_MORE_DATA) {
            // Example: a size query with answerSize 0 whose driver reports 120 bytes needed
            // returns S_OK with 120; the same error on a real read fails.
            if (answerSize == 0) {
                *bytesReturned = bytes; // a size query: the size needed
            } else {
                hr = E_FAIL;
            }
        } else {
            hr = E_FAIL;
        }
    }
    SafeCloseHandle(event);
    return TraceLeave(kName, hr);
}

HRESULT CKsIrpTarget::GetPropertyMulti(const GUID& set, ULONG id, KSMULTIPLE_ITEM** items) {
    static const char* const kName = "CKsIrpTarget::GetPropertyMulti";
    TraceEnter("CKsIrpTarget::GetPropertyMulti()");
    KSPROPERTY property{set, id, KSPROPERTY_TYPE_GET};
    ULONG size = 0;
    // Size query first: with an answer size of 0, the size needed comes back in size.
    HRESULT hr = SyncIoctl(m_handle, &property, sizeof property, nullptr, 0, &size);
    if (FAILED(hr)) return TraceLeave(kName, hr);
    if (size == 0) return TraceLeave(kName, S_OK);
    void* buffer = std::malloc(size);
    if (!buffer) return TraceLeave(kName, E_OUTOFMEMORY);
    *items = static_cast<KSMULTIPLE_ITEM*>(buffer);
    ULONG got = 0;
    hr = SyncIoctl(m_handle, &property, sizeof property, buffer, size, &got);
    if (SUCCEEDED(hr)) {
        // Readers trust the header's size; never let it claim more than arrived.
        if (got < sizeof(KSMULTIPLE_ITEM))
            hr = E_FAIL;
        else
            (*items)->Size = std::min((*items)->Size, got);
    }
    return TraceLeave(kName, hr);
}

HRESULT CKsIrpTarget::SetPropertySimple(const GUID& set, ULONG id, void* value, ULONG size) {
    static const char* const kName = "CKsIrpTarget::SetPropertySimple";
    TraceEnter("CKsIrpTarget::SetPropertySimple()");
    KSPROPERTY* request = new (std::nothrow) KSPROPERTY;
    if (!request) return TraceLeave(kName, E_OUTOFMEMORY);
    request->Set = set;
    request->Id = id;
    request->Flags = KSPROPERTY_TYPE_SET;
    // For a set request the value rides in the answer buffer, and no byte count is wanted.
    HRESULT hr = SyncIoctl(m_handle, request, sizeof(KSPROPERTY), value, size, nullptr);
    delete request;
    return TraceLeave(kName, hr);
}
