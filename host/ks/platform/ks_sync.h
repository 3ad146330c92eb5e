// Handles, events and waits: the platform's stand-in for the Windows objects the
// device layer and the streaming engine synchronise with.
//
// Every handle (event, filter, pin, device-information set, registry key) is a
// token issued here and released by CloseHandle. Tokens are multiples of four, so
// the OVERLAPPED convention of setting the lowest bit of hEvent (completion not
// posted to a port) is understood: the platform masks the bit before signalling.
//
// Events are thread-safe; any thread may set, reset or wait on any event.
#pragma once

#include "ks_types.h"

constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// Last Windows error of the calling thread (set by the failing platform call).
DWORD GetLastError();
void SetLastError(DWORD error);

// Creates an event. Manual-reset events stay signalled until ResetEvent; auto-reset
// events release exactly one wait and reset themselves. The first and last
// arguments exist for the familiar call shape and must be null. Returns null on
// failure (GetLastError tells why).
HANDLE CreateEvent(void* attributes, BOOL manualReset, BOOL initialState, const char* name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// Waits until the object is signalled or timeoutMs passes (INFINITE: no limit).
// Returns WAIT_OBJECT_0, WAIT_TIMEOUT, or WAIT_FAILED for a handle that is not an event.
DWORD WaitForSingleObject(HANDLE handle, DWORD timeoutMs);

// Waits for any (waitAll FALSE) of count events; when several are signalled the
// lowest index wins and only that auto-reset event is consumed. Returns
// WAIT_OBJECT_0 + index, WAIT_TIMEOUT, or WAIT_FAILED (bad handle, count 0 or above
// MAXIMUM_WAIT_OBJECTS, or waitAll TRUE, which is not offered).
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD timeoutMs);

// Closes any platform handle. Returns nonzero on success, 0 for an unknown handle
// (GetLastError: ERROR_INVALID_HANDLE).
BOOL CloseHandle(HANDLE handle);

// Result of an overlapped stream request once its event has been signalled:
// TRUE with the byte count when it completed normally, FALSE with the Windows error
// (ERROR_OPERATION_ABORTED when a stop cancelled it, ERROR_DEVICE_NOT_CONNECTED when
// the device went away) otherwise. Never waits: the caller waits on the event first.
BOOL GetOverlappedResult(HANDLE handle, OVERLAPPED* overlapped, DWORD* bytes, BOOL wait);
// Whether a queued request has completed, without waiting on (or clearing) its event; any
// thread may ask while the device's thread completes it.
bool HasOverlappedIoCompleted(OVERLAPPED* overlapped);
