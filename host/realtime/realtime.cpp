#include "realtime.h"

#include <dbus/dbus.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace realtime {
namespace {

constexpr const char* kService = "org.freedesktop.RealtimeKit1";
constexpr const char* kObject = "/org/freedesktop/RealtimeKit1";
// A bus that does not answer must not hold up a start for long.
constexpr int kCallTimeoutMs = 1000;

// One private connection for one request: nothing lingers on a shared connection, and a bus
// that goes away does not end the process (libdbus's default for the system bus).
class Bus {
public:
    Bus() {
        dbus_error_init(&m_error);
        m_connection = dbus_bus_get_private(DBUS_BUS_SYSTEM, &m_error);
        if (m_connection) dbus_connection_set_exit_on_disconnect(m_connection, FALSE);
    }
    ~Bus() {
        if (m_connection) {
            dbus_connection_close(m_connection);
            dbus_connection_unref(m_connection);
        }
        dbus_error_free(&m_error);
    }
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    bool Connected() const { return m_connection != nullptr; }
    std::string Error() const {
        if (!dbus_error_is_set(&m_error)) return "no answer";
        return std::string(m_error.message ? m_error.message : m_error.name);
    }

    // Sends `call` (taken over) and waits for the reply; null with Error() set when none came.
    DBusMessage* Call(DBusMessage* call) {
        if (!call) return nullptr;
        dbus_error_free(&m_error);
        DBusMessage* reply = dbus_connection_send_with_reply_and_block(m_connection, call, kCallTimeoutMs, &m_error);
        dbus_message_unref(call);
        return reply;
    }

    // A property of rtkit's interface as a 64-bit integer (its properties are i and x).
    bool Property(const char* name, long long& value) {
        DBusMessage* call =
            dbus_message_new_method_call(kService, kObject, "org.freedesktop.DBus.Properties", "Get");
        const char* iface = kService;
        if (!call || !dbus_message_append_args(call, DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &name,
                                               DBUS_TYPE_INVALID)) {
            if (call) dbus_message_unref(call);
            return false;
        }
        DBusMessage* reply = Call(call);
        if (!reply) return false;
        bool ok = false;
        DBusMessageIter it, variant;
        if (dbus_message_iter_init(reply, &it) && dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_VARIANT) {
            dbus_message_iter_recurse(&it, &variant);
            if (dbus_message_iter_get_arg_type(&variant) == DBUS_TYPE_INT32) {
                dbus_int32_t v = 0;
                dbus_message_iter_get_basic(&variant, &v);
                value = v;
                ok = true;
            } else if (dbus_message_iter_get_arg_type(&variant) == DBUS_TYPE_INT64) {
                dbus_int64_t v = 0;
                dbus_message_iter_get_basic(&variant, &v);
                value = v;
                ok = true;
            }
        }
        dbus_message_unref(reply);
        return ok;
    }

private:
    DBusConnection* m_connection = nullptr;
    DBusError m_error;
};

// Asked of the kernel by thread id: glibc may answer pthread_getschedparam from what it last set
// itself, which rtkit bypasses. rtkit's policy carries SCHED_RESET_ON_FORK (children start normal).
int CurrentRealtimePriority(pid_t tid) {
    const int policy = sched_getscheduler(tid);
    sched_param param{};
    if (policy < 0 || sched_getparam(tid, &param) != 0) return 0;
    const int base = policy & ~SCHED_RESET_ON_FORK;
    return (base == SCHED_FIFO || base == SCHED_RR) ? param.sched_priority : 0;
}

// rtkit grants only to processes whose hard RLIMIT_RTTIME is within its own maximum: a thread
// that runs that long without sleeping gets SIGXCPU, then SIGKILL, instead of freezing the desktop.
bool LimitRtTime(long long maxMicros, std::string& why) {
    rlimit limit{};
    if (getrlimit(RLIMIT_RTTIME, &limit) != 0) {
        why = std::string("RLIMIT_RTTIME: ") + std::strerror(errno);
        return false;
    }
    const auto wanted = static_cast<rlim_t>(maxMicros);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= wanted) return true;
    limit.rlim_cur = limit.rlim_max = wanted;
    if (setrlimit(RLIMIT_RTTIME, &limit) != 0) {
        why = std::string("RLIMIT_RTTIME: ") + std::strerror(errno);
        return false;
    }
    return true;
}

bool AskRtkit(pid_t tid, int priority, Result& result) {
    Bus bus;
    if (!bus.Connected()) {
        result.rtkit = "no system bus (" + bus.Error() + ")";
        return false;
    }
    long long maxPriority = 0, maxRtTime = 0;
    if (!bus.Property("MaxRealtimePriority", maxPriority) || !bus.Property("RTTimeUSecMax", maxRtTime)) {
        result.rtkit = "rtkit did not answer (" + bus.Error() + ")";
        return false;
    }
    if (maxPriority < 1 || maxRtTime < 1) {
        result.rtkit = "rtkit grants no real-time priority here";
        return false;
    }
    if (!LimitRtTime(maxRtTime, result.rtkit)) return false;

    const auto wanted = static_cast<dbus_uint32_t>(std::min<long long>(priority, maxPriority));
    DBusMessage* call = dbus_message_new_method_call(kService, kObject, kService, "MakeThreadRealtimeWithPID");
    const dbus_uint64_t pid64 = static_cast<dbus_uint64_t>(getpid());
    const dbus_uint64_t tid64 = static_cast<dbus_uint64_t>(tid);
    if (!call || !dbus_message_append_args(call, DBUS_TYPE_UINT64, &pid64, DBUS_TYPE_UINT64, &tid64,
                                           DBUS_TYPE_UINT32, &wanted, DBUS_TYPE_INVALID)) {
        if (call) dbus_message_unref(call);
        result.rtkit = "out of memory";
        return false;
    }
    DBusMessage* reply = bus.Call(call);
    if (!reply) {
        result.rtkit = "rtkit refused (" + bus.Error() + ")";
        return false;
    }
    dbus_message_unref(reply);
    // Believe the scheduler, not the reply.
    result.priority = CurrentRealtimePriority(tid);
    if (result.priority == 0) {
        result.rtkit = "rtkit answered, but the thread is not real-time";
        return false;
    }
    return true;
}

} // namespace

Result Raise(pthread_t thread, pid_t tid, int priority) {
    Result result;
    sched_param param{};
    param.sched_priority = std::min(priority, sched_get_priority_max(SCHED_FIFO));
    const int error = pthread_setschedparam(thread, SCHED_FIFO, &param);
    if (error == 0) {
        result.grant = Grant::Direct;
        result.priority = param.sched_priority;
        return result;
    }
    result.direct = std::strerror(error);
    if (AskRtkit(tid, param.sched_priority, result)) result.grant = Grant::Rtkit;
    return result;
}

std::thread StartThread(std::function<void()> body, int priority, Result& result) {
    // rtkit names threads by their kernel id, which only the thread itself can tell; the body
    // waits for the answer so that its first block already runs at the priority it got.
    std::promise<pid_t> tid;
    std::future<pid_t> known = tid.get_future();
    std::promise<void> raised;
    std::shared_future<void> go = raised.get_future().share();
    std::thread thread([body = std::move(body), tid = std::move(tid), go]() mutable {
        tid.set_value(gettid());
        go.wait();
        body();
    });
    result = Raise(thread.native_handle(), known.get(), priority);
    raised.set_value();
    return thread;
}

const char* Describe(Grant grant) {
    switch (grant) {
    case Grant::Direct: return "real-time (SCHED_FIFO)";
    case Grant::Rtkit: return "real-time (through rtkit)";
    case Grant::None: break;
    }
    return "normal priority";
}

std::string RefusalNotice(const Result& result) {
    return "Tavi: the stream runs at normal priority, so the voice may crackle when the computer is busy. "
           "Real-time scheduling was refused (directly: " + result.direct + "; through rtkit: " + result.rtkit +
           "). To allow it, either make your user a member of the 'audio' group with a real-time limit (a file "
           "in /etc/security/limits.d/ with the line '@audio - rtprio 95', then log in again), or install and "
           "start rtkit (the rtkit package).";
}

} // namespace realtime
