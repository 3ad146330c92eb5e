/*
 * Issues the handles and implements the events, waits and overlapped completion declared in
 * ks_sync.h. Every object gets a token from one mutex-guarded table, and CloseHandle removes the
 * entry before calling the object's OnClose. Event flags live under one process-wide mutex and
 * condition, so SetEvent wakes every waiter and each rescans its own events. A device thread
 * finishes a request through CompleteRequest, and the waiter then reads the result with
 * GetOverlappedResult.
 */
#include "ks_driver.h"

#include <atomic>
#include <chrono>
#include <unordered_map>

namespace ksp {
namespace {

// Tokens start at 0x1000 and step by 4, so an issued token never has its lowest bit set.
struct HandleTable {
    std::mutex mutex;
    std::unordered_map<uintptr_t, std::shared_ptr<Object>> objects;
    uintptr_t next = 0x1000;
};

HandleTable& Table() {
    static HandleTable* table = new HandleTable; // outlives static destructors of users
    return *table;
}

// Drops the lowest bit, so a handle passed with it set finds the same entry.
uintptr_t Key(HANDLE h) {
    return reinterpret_cast<uintptr_t>(h) & ~uintptr_t(1);
}

// All events share one lock and one condition: waits are few and short, and a
// wait on several events then needs no registration with each of them.
std::mutex& EventMutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}
std::condition_variable& EventCondition() {
    static std::condition_variable* c = new std::condition_variable;
    return *c;
}

// The waiter that finds an auto-reset event signalled clears it.
class Event : public Object {
public:
    Event(bool manual, bool initial) : manual_(manual), signalled_(initial) {}
    bool manual_;
    bool signalled_; // guarded by EventMutex()
};

thread_local DWORD t_lastError = 0;

} // namespace

HANDLE RegisterHandle(std::shared_ptr<Object> object) {
    HandleTable& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    uintptr_t key = t.next;
    t.next += 4;
    if (t.next > 0x7FFFFFF0u) t.next = 0x1000; // tokens must fit the 32-bit PinToHandle field
    t.objects[key] = std::move(object);
    return reinterpret_cast<HANDLE>(key);
}

std::shared_ptr<Object> LookupHandle(HANDLE handle) {
    HandleTable& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.objects.find(Key(handle));
    return it == t.objects.end() ? nullptr : it->second;
}

} // namespace ksp

using namespace ksp;

DWORD GetLastError() {
    return t_lastError;
}
void SetLastError(DWORD error) {
    t_lastError = error;
}

HANDLE CreateEvent(void* attributes, BOOL manualReset, BOOL initialState, const char* name) {
    if (attributes || name) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    return RegisterHandle(std::make_shared<Event>(manualReset != 0, initialState != 0));
}

// Only setting wakes waiters. notify_all is needed because waiters on other events share the same
// condition.
static BOOL SetEventState(HANDLE event, bool state) {
    auto e = LookupAs<Event>(event);
    if (!e) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    {
        std::lock_guard<std::mutex> lock(EventMutex());
        e->signalled_ = state;
    }
    if (state) EventCondition().notify_all();
    return TRUE;
}

BOOL SetEvent(HANDLE event) {
    return SetEventState(event, true);
}
BOOL ResetEvent(HANDLE event) {
    return SetEventState(event, false);
}

DWORD WaitForSingleObject(HANDLE handle, DWORD timeoutMs) {
    return WaitForMultipleObjects(1, &handle, FALSE, timeoutMs);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD timeoutMs) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles || waitAll) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    // These shared pointers keep each event alive for the whole wait, even if its handle is closed
    // meanwhile.
    std::shared_ptr<Event> events[MAXIMUM_WAIT_OBJECTS];
    for (DWORD i = 0; i < count; ++i) {
        events[i] = LookupAs<Event>(handles[i]);
        if (!events[i]) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
    }
    // With a timeout of 0, wait_until returns at once, so one scan and one recheck decide the
    // result.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> lock(EventMutex());
    for (;;) {
        // Scans in index order, so the lowest signalled index wins and only that auto-reset event
        // is cleared.
        for (DWORD i = 0; i < count; ++i) {
            if (events[i]->signalled_) {
                if (!events[i]->manual_) events[i]->signalled_ = false;
                return WAIT_OBJECT_0 + i;
            }
        }
        if (timeoutMs == INFINITE) {
            EventCondition().wait(lock);
        } else if (EventCondition().wait_until(lock, deadline) == std::cv_status::timeout) {
            // One last look: a signal may have raced the timeout.
            for (DWORD i = 0; i < count; ++i) {
                if (events[i]->signalled_) {
                    if (!events[i]->manual_) events[i]->signalled_ = false;
                    return WAIT_OBJECT_0 + i;
                }
            }
            return WAIT_TIMEOUT;
        }
    }
}

BOOL CloseHandle(HANDLE handle) {
    std::shared_ptr<Object> object;
    {
        HandleTable& t = Table();
        std::lock_guard<std::mutex> lock(t.mutex);
        auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
        if (it == t.objects.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        object = std::move(it->second);
        t.objects.erase(it);
    }
    object->OnClose(); // outside the table lock: a pin joins its I/O thread here
    return TRUE;
}

// The handle and wait arguments are ignored. The byte count is stored even when the call fails.
BOOL GetOverlappedResult(HANDLE, OVERLAPPED* overlapped, DWORD* bytes, BOOL) {
    if (!overlapped) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (bytes) *bytes = static_cast<DWORD>(overlapped->InternalHigh);
    if (overlapped->Internal != 0) {
        SetLastError(static_cast<DWORD>(overlapped->Internal));
        return FALSE;
    }
    return TRUE;
}

bool HasOverlappedIoCompleted(OVERLAPPED* overlapped) {
    // The acquire load pairs with the release store in CompleteRequest, so InternalHigh and
    // DataUsed are visible once this returns true.
    return std::atomic_ref<ULONG_PTR>(overlapped->Internal).load(std::memory_order_acquire) != ERROR_IO_PENDING;
}

namespace ksp {
// DataUsed is set only for reads, where the device filled the buffer. The counts are written
// before the release store of the error, and the event is set last, so a waiter it wakes finds the
// result complete.
void CompleteRequest(StreamRequest& r, DWORD error) {
    if (r.read) r.header->DataUsed = r.done;
    r.overlapped->InternalHigh = r.done;
    std::atomic_ref<ULONG_PTR>(r.overlapped->Internal).store(error, std::memory_order_release);
    ::SetEvent(r.overlapped->hEvent);
}
} // namespace ksp
