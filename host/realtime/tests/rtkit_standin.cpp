/*
 * Runs a private dbus-daemon configured as a system bus, serves the RealtimeKit1 name on it from a
 * background thread, and runs test bodies in a forked child without rtprio and, under root,
 * without privilege. PrivateBus must be up before Rtkit connects to its address. RunUnprivileged
 * runs `ready` in the parent while the child waits on a pipe, so the body starts only once the
 * service is serving. Serve answers each message through Answer, which records every thread
 * request under a mutex that Requests copies out, and grants by calling sched_setscheduler on the
 * caller's thread itself.
 */
#include "rtkit_standin.h"

#include <dbus/dbus.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace rtkit_standin {
namespace {

constexpr const char* kRtkit = "org.freedesktop.RealtimeKit1";

// A process's hard RLIMIT_RTTIME as /proc shows it (prlimit on another process needs a
// capability a container may lack); -1 when unlimited or unreadable.
long long HardRtTime(pid_t pid) {
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(limits, line);) {
        if (line.rfind("Max realtime timeout", 0) != 0) continue;
        // Dropping the first 26 characters skips the label, leaving the soft limit, then the hard
        // limit, as whitespace-separated fields.
        std::istringstream fields(line.substr(26));
        std::string soft, hard;
        fields >> soft >> hard;
        return hard == "unlimited" ? -1 : std::atoll(hard.c_str());
    }
    // No such line or no readable file also gives -1, which Answer refuses like an unlimited hard
    // limit.
    return -1;
}

// The first line of a /proc comm file; empty when the file cannot be read.
std::string Comm(const std::string& path) {
    std::string name;
    std::getline(std::ifstream(path), name);
    return name;
}

} // namespace

PrivateBus::PrivateBus() {
    char tmpl[] = "/tmp/tavi-rtbus.XXXXXX";
    m_dir = mkdtemp(tmpl);
    // Lets the child, once it runs as uid 65534, reach the socket inside this directory.
    fs::permissions(m_dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    address = "unix:path=" + (m_dir / "bus").string();
    // A system-type bus on that socket, with a policy open to every user so that the test service
    // may own the RealtimeKit1 name and anyone may call it.
    std::ofstream(m_dir / "bus.conf") << "<busconfig><type>system</type><listen>" << address
                                      << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                         "<allow user=\"*\"/><allow own=\"*\"/><allow send_destination=\"*\"/>"
                                         "<allow receive_sender=\"*\"/></policy></busconfig>\n";
    m_pid = fork();
    if (m_pid == 0) {
        // Its complaints (it cannot raise its file limit in a container) go to its own log.
        if (FILE* log = std::fopen((m_dir / "bus.log").c_str(), "w")) dup2(fileno(log), 2);
        // --nofork keeps the daemon at m_pid, so the destructor can signal and reap it.
        execlp("dbus-daemon", "dbus-daemon", "--nofork", "--nopidfile",
               ("--config-file=" + (m_dir / "bus.conf").string()).c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // Waits up to 400 × 25 ms = 10 s for the socket; a failed exec never creates it, so Up()
    // returns false.
    for (int i = 0; i < 400 && !fs::exists(m_dir / "bus"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
}

PrivateBus::~PrivateBus() {
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        // Reaped before the directory and its socket are removed.
        waitpid(m_pid, nullptr, 0);
    }
    fs::remove_all(m_dir);
}

bool PrivateBus::Up() const {
    return fs::exists(m_dir / "bus");
}

Rtkit::Rtkit(const std::string& address, bool grant) : m_grant(grant) {
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* connection = dbus_connection_open_private(address.c_str(), &error);
    m_connection = connection;
    // The serving thread starts only when the name is obtained outright; DO_NOT_QUEUE makes a
    // taken name fail instead of waiting.
    if (connection && dbus_bus_register(connection, &error) &&
        dbus_bus_request_name(connection, kRtkit, DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) ==
            DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER)
        m_thread = std::thread([this] { Serve(); });
    dbus_error_free(&error);
}

Rtkit::~Rtkit() {
    // Serve checks this at least every 50 ms or so, which bounds how long the join waits.
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    if (auto* connection = static_cast<DBusConnection*>(m_connection)) {
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
    }
}

std::vector<Request> Rtkit::Requests() {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void Rtkit::Serve() {
    auto* connection = static_cast<DBusConnection*>(m_connection);
    while (!m_stop) {
        dbus_connection_read_write(connection, 50);
        while (DBusMessage* m = dbus_connection_pop_message(connection)) {
            if (auto* reply = static_cast<DBusMessage*>(Answer(m))) {
                dbus_connection_send(connection, reply, nullptr);
                dbus_message_unref(reply);
            }
            dbus_message_unref(m);
        }
        // Sends the replies queued above before the next wait.
        dbus_connection_flush(connection);
    }
}

void* Rtkit::Answer(void* message) {
    auto* m = static_cast<DBusMessage*>(message);
    // RTTimeUSecMax comes back as an int64 variant and MaxRealtimePriority as an int32, the two
    // types Bus::Property accepts; any other name gets -11.
    if (dbus_message_is_method_call(m, "org.freedesktop.DBus.Properties", "Get")) {
        const char *iface = nullptr, *name = nullptr;
        dbus_message_get_args(m, nullptr, DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
        DBusMessage* reply = dbus_message_new_method_return(m);
        DBusMessageIter it, variant;
        dbus_message_iter_init_append(reply, &it);
        if (name && std::string(name) == "RTTimeUSecMax") {
            dbus_int64_t v = kRtTimeMax;
            dbus_message_iter_open_container(&it, DBUS_TYPE_VARIANT, "x", &variant);
            dbus_message_iter_append_basic(&variant, DBUS_TYPE_INT64, &v);
        } else {
            dbus_int32_t v = name && std::string(name) == "MaxRealtimePriority" ? kMaxPriority : -11;
            dbus_message_iter_open_container(&it, DBUS_TYPE_VARIANT, "i", &variant);
            dbus_message_iter_append_basic(&variant, DBUS_TYPE_INT32, &v);
        }
        dbus_message_iter_close_container(&it, &variant);
        return reply;
    }
    // Other messages get no reply; Serve only releases them.
    if (!dbus_message_is_method_call(m, kRtkit, "MakeThreadRealtimeWithPID")) return nullptr;
    dbus_uint64_t pid = 0, tid = 0;
    dbus_uint32_t priority = 0;
    dbus_message_get_args(m, nullptr, DBUS_TYPE_UINT64, &pid, DBUS_TYPE_UINT64, &tid, DBUS_TYPE_UINT32,
                          &priority, DBUS_TYPE_INVALID);
    Request request;
    request.pid = static_cast<long long>(pid);
    request.tid = static_cast<long long>(tid);
    request.priority = priority;
    const std::string proc = "/proc/" + std::to_string(pid);
    request.process = Comm(proc + "/comm");
    request.thread = Comm(proc + "/task/" + std::to_string(tid) + "/comm");
    DBusMessage* reply = nullptr;
    const long long rtTime = HardRtTime(static_cast<pid_t>(pid));
    sched_param param{};
    param.sched_priority = static_cast<int>(priority);
    // The RTTIME check comes first: a caller whose hard limit is unlimited or above kRtTimeMax is
    // refused even when m_grant is set. The refusal text for !m_grant is what the tests look for
    // in the notice.
    if (rtTime < 0 || rtTime > kRtTimeMax)
        reply = dbus_message_new_error(m, "org.freedesktop.DBus.Error.AccessDenied", "RLIMIT_RTTIME not set");
    else if (!m_grant)
        reply = dbus_message_new_error(m, "org.freedesktop.DBus.Error.AccessDenied", "Operation not permitted");
    else if (sched_setscheduler(static_cast<pid_t>(tid), SCHED_FIFO | SCHED_RESET_ON_FORK, &param) != 0)
        reply = dbus_message_new_error(m, "org.freedesktop.DBus.Error.Failed", "sched_setscheduler");
    else
        reply = dbus_message_new_method_return(m);
    request.granted = dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_METHOD_RETURN;
    // Requests reads this list from the test's thread while Serve appends to it.
    std::lock_guard lock(m_mutex);
    m_requests.push_back(request);
    return reply;
}

int RunUnprivileged(const std::string& busAddress, const std::function<void()>& ready,
                    const std::function<int()>& body) {
    int go[2];
    if (pipe(go) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        // An unanswered bus call or a parent that never writes cannot keep the child alive past 20
        // seconds.
        alarm(20);
        close(go[1]);
        setenv("DBUS_SYSTEM_BUS_ADDRESS", busAddress.c_str(), 1);
        // With RLIMIT_RTPRIO at 0 a direct SCHED_FIFO is refused, so the code under test must go
        // through the bus.
        rlimit none{0, 0};
        setrlimit(RLIMIT_RTPRIO, &none);
        // The group is dropped first, since after setuid the process can no longer change it; exit
        // codes 2 and 3 tell these failures apart.
        if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
        char byte;
        if (read(go[0], &byte, 1) != 1) _exit(3);
        _exit(body());
    }
    close(go[0]);
    ready();
    (void)!write(go[1], "x", 1);
    close(go[1]);
    int status = -1;
    waitpid(child, &status, 0);
    // The raw wait status, for WIFEXITED and WEXITSTATUS; -1 when waitpid fails.
    return status;
}

int Policy(pid_t tid) {
    const int policy = sched_getscheduler(tid);
    // Removes the reset-on-fork flag so a thread rtkit granted compares equal to SCHED_FIFO; an
    // error stays negative.
    return policy < 0 ? policy : policy & ~SCHED_RESET_ON_FORK;
}

} // namespace rtkit_standin
