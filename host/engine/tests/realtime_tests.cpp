// Real-time scheduling when SCHED_FIFO is refused: the request to rtkit, against a stand-in
// RealtimeKit1 service on a private system bus started by the test (the real rtkit-daemon needs
// the machine's own bus and polkit). The asking side runs in a child process as an unprivileged
// user with no rtprio limit, as a desktop user does; the stand-in runs as root and really makes
// the thread SCHED_FIFO, so the scheduler is what the result is checked against.
#include "realtime.h"

#include <dbus/dbus.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr const char* kRtkit = "org.freedesktop.RealtimeKit1";
constexpr long long kRtTimeMax = 200000; // rtkit's default maximum, in microseconds
constexpr int kMaxPriority = 20;         // rtkit's default

// dbus-daemon on a socket in a temporary folder, with a policy that lets anyone own and call.
class PrivateBus {
public:
    PrivateBus() {
        char tmpl[] = "/tmp/tavi-rtbus.XXXXXX";
        m_dir = mkdtemp(tmpl);
        fs::permissions(m_dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
        address = "unix:path=" + (m_dir / "bus").string();
        std::ofstream(m_dir / "bus.conf") << "<busconfig><type>system</type><listen>" << address
                                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                             "<allow user=\"*\"/><allow own=\"*\"/><allow send_destination=\"*\"/>"
                                             "<allow receive_sender=\"*\"/></policy></busconfig>\n";
        m_pid = fork();
        if (m_pid == 0) {
            // Its complaints (it cannot raise its file limit in a container) go to its own log.
            if (FILE* log = std::fopen((m_dir / "bus.log").c_str(), "w")) dup2(fileno(log), 2);
            execlp("dbus-daemon", "dbus-daemon", "--nofork", "--nopidfile",
                   ("--config-file=" + (m_dir / "bus.conf").string()).c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 400 && !fs::exists(m_dir / "bus"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ~PrivateBus() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        fs::remove_all(m_dir);
    }
    bool Up() const { return fs::exists(m_dir / "bus"); }
    std::string address;

private:
    fs::path m_dir;
    pid_t m_pid = -1;
};

// A process's hard RLIMIT_RTTIME as /proc shows it (prlimit on another process needs a
// capability a container may lack); -1 when unlimited or unreadable.
long long HardRtTime(pid_t pid) {
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(limits, line);) {
        if (line.rfind("Max realtime timeout", 0) != 0) continue;
        std::istringstream fields(line.substr(26));
        std::string soft, hard;
        fields >> soft >> hard;
        return hard == "unlimited" ? -1 : std::atoll(hard.c_str());
    }
    return -1;
}

// The stand-in rtkit: answers the properties rtkit has and MakeThreadRealtimeWithPID, checking the
// caller's RLIMIT_RTTIME as rtkit does; grants by really making the thread SCHED_FIFO, or refuses.
class StandInRtkit {
public:
    StandInRtkit(const std::string& address, bool grant) : m_grant(grant) {
        DBusError error;
        dbus_error_init(&error);
        m_connection = dbus_connection_open_private(address.c_str(), &error);
        if (m_connection && dbus_bus_register(m_connection, &error) &&
            dbus_bus_request_name(m_connection, kRtkit, DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) ==
                DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER)
            m_thread = std::thread([this] { Serve(); });
        dbus_error_free(&error);
    }
    ~StandInRtkit() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_connection) {
            dbus_connection_close(m_connection);
            dbus_connection_unref(m_connection);
        }
    }
    bool Serving() const { return m_thread.joinable(); }

    std::atomic<long long> askedPid{0}, askedTid{0}, askedPriority{0};

private:
    void Serve() {
        while (!m_stop) {
            dbus_connection_read_write(m_connection, 50);
            while (DBusMessage* m = dbus_connection_pop_message(m_connection)) {
                if (DBusMessage* reply = Answer(m)) {
                    dbus_connection_send(m_connection, reply, nullptr);
                    dbus_message_unref(reply);
                }
                dbus_message_unref(m);
            }
            dbus_connection_flush(m_connection);
        }
    }

    DBusMessage* Answer(DBusMessage* m) {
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
        if (!dbus_message_is_method_call(m, kRtkit, "MakeThreadRealtimeWithPID")) return nullptr;
        dbus_uint64_t pid = 0, tid = 0;
        dbus_uint32_t priority = 0;
        dbus_message_get_args(m, nullptr, DBUS_TYPE_UINT64, &pid, DBUS_TYPE_UINT64, &tid, DBUS_TYPE_UINT32,
                              &priority, DBUS_TYPE_INVALID);
        askedPid = static_cast<long long>(pid);
        askedTid = static_cast<long long>(tid);
        askedPriority = priority;
        const long long rtTime = HardRtTime(static_cast<pid_t>(pid));
        if (rtTime < 0 || rtTime > kRtTimeMax)
            return dbus_message_new_error(m, "org.freedesktop.DBus.Error.AccessDenied", "RLIMIT_RTTIME not set");
        if (!m_grant)
            return dbus_message_new_error(m, "org.freedesktop.DBus.Error.AccessDenied", "Operation not permitted");
        sched_param param{};
        param.sched_priority = static_cast<int>(priority);
        if (sched_setscheduler(static_cast<pid_t>(tid), SCHED_FIFO | SCHED_RESET_ON_FORK, &param) != 0)
            return dbus_message_new_error(m, "org.freedesktop.DBus.Error.Failed", "sched_setscheduler");
        return dbus_message_new_method_return(m);
    }

    bool m_grant;
    DBusConnection* m_connection = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
};

struct Asked {
    realtime::Grant grant = realtime::Grant::None;
    int priority = -1;
    long long pid = 0, tid = 0;
    char notice[1024] = {};
};

// Forks a child that drops to user nobody with no rtprio limit, waits for `go`, then asks for
// real-time for a thread of its own; returns what it got. `ready` runs in the parent meanwhile.
template <class Ready> Asked AskAsUnprivileged(const std::string& busAddress, Ready ready) {
    int go[2], back[2];
    if (pipe(go) != 0 || pipe(back) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        alarm(20);
        setenv("DBUS_SYSTEM_BUS_ADDRESS", busAddress.c_str(), 1);
        rlimit none{0, 0};
        setrlimit(RLIMIT_RTPRIO, &none);
        if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
        char byte;
        if (read(go[0], &byte, 1) != 1) _exit(3);
        Asked asked;
        int wake[2];
        if (pipe(wake) != 0) _exit(4);
        std::atomic<pid_t> tid{0};
        std::thread stream([&] {
            tid = gettid();
            char b;
            (void)!read(wake[0], &b, 1);
        });
        while (tid == 0) std::this_thread::yield();
        const realtime::Result r = realtime::Raise(stream.native_handle(), tid, 80);
        (void)!write(wake[1], "x", 1);
        stream.join();
        asked.grant = r.grant;
        asked.priority = r.priority;
        asked.pid = getpid();
        asked.tid = tid;
        snprintf(asked.notice, sizeof asked.notice, "%s", realtime::RefusalNotice(r).c_str());
        _exit(write(back[1], &asked, sizeof asked) == sizeof asked ? 0 : 5);
    }
    close(go[0]);
    close(back[1]);
    ready();
    (void)!write(go[1], "x", 1);
    Asked asked;
    const bool got = read(back[0], &asked, sizeof asked) == sizeof asked;
    int status = 0;
    waitpid(child, &status, 0);
    close(go[1]);
    close(back[0]);
    EXPECT_TRUE(got && WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the asking child failed: " << status;
    return asked;
}

TEST(Realtime, DirectWhenTheLimitAllowsIt) {
    if (geteuid() != 0) {
        rlimit limit{};
        getrlimit(RLIMIT_RTPRIO, &limit);
        if (limit.rlim_cur < 1) GTEST_SKIP() << "no rtprio limit here";
    }
    std::atomic<bool> done{false};
    std::atomic<pid_t> tid{0};
    std::thread t([&] {
        tid = gettid();
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (tid == 0) std::this_thread::yield();
    const realtime::Result r = realtime::Raise(t.native_handle(), tid, 80);
    int policy = 0;
    sched_param param{};
    pthread_getschedparam(t.native_handle(), &policy, &param);
    done = true;
    t.join();
    EXPECT_EQ(r.grant, realtime::Grant::Direct);
    EXPECT_EQ(policy, SCHED_FIFO);
    EXPECT_EQ(param.sched_priority, r.priority);
    EXPECT_STREQ(realtime::Describe(r.grant), "real-time (SCHED_FIFO)");
}

// Refused directly: rtkit grants (at its maximum priority, with RLIMIT_RTTIME set first), refuses,
// or is not there at all; the last two leave one notice saying what to do.
TEST(Realtime, ThroughRtkitWhenRefusedDirectly) {
    if (geteuid() != 0) GTEST_SKIP() << "the stand-in rtkit needs root to grant";
    struct Case {
        const char* name;
        bool bus, service, grant;
        realtime::Grant want;
        const char* why; // in the notice when refused
    } cases[] = {
        {"rtkit grants", true, true, true, realtime::Grant::Rtkit, ""},
        {"rtkit refuses", true, true, false, realtime::Grant::None, "Operation not permitted"},
        {"no rtkit on the bus", true, false, false, realtime::Grant::None, "rtkit did not answer"},
        {"no system bus", false, false, false, realtime::Grant::None, "no system bus"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrivateBus bus;
        ASSERT_TRUE(bus.Up());
        std::unique_ptr<StandInRtkit> rtkit;
        const std::string address = c.bus ? bus.address : "unix:path=/nonexistent/tavi-bus";
        const auto begin = std::chrono::steady_clock::now();
        const Asked asked = AskAsUnprivileged(address, [&] {
            if (c.service) {
                rtkit = std::make_unique<StandInRtkit>(bus.address, c.grant);
                ASSERT_TRUE(rtkit->Serving());
            }
        });
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
        EXPECT_EQ(asked.grant, c.want) << asked.notice;
        if (c.want == realtime::Grant::Rtkit) {
            EXPECT_EQ(asked.priority, kMaxPriority); // 80 asked, rtkit's maximum given
            EXPECT_EQ(rtkit->askedPid, asked.pid);
            EXPECT_EQ(rtkit->askedTid, asked.tid);
            EXPECT_EQ(rtkit->askedPriority, kMaxPriority);
            EXPECT_STREQ(realtime::Describe(asked.grant), "real-time (through rtkit)");
        } else {
            const std::string notice = asked.notice;
            EXPECT_NE(notice.find(c.why), std::string::npos) << notice;
            EXPECT_NE(notice.find("may crackle"), std::string::npos) << notice;
            EXPECT_NE(notice.find("'audio' group"), std::string::npos) << notice;
            EXPECT_NE(notice.find("rtkit package"), std::string::npos) << notice;
            EXPECT_STREQ(realtime::Describe(asked.grant), "normal priority");
        }
    }
}

} // namespace
