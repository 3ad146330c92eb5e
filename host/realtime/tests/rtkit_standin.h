// A stand-in for rtkit on a private system bus, for tests of what asks it for real-time: the real
// rtkit-daemon needs the machine's own bus and polkit. The stand-in runs as root and really makes
// the asked thread real-time, so the scheduler is what a test checks; the asking side runs in a
// child process as an unprivileged user with no rtprio limit, as a desktop user does.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rtkit_standin {

constexpr long long kRtTimeMax = 200000; // rtkit's default maximum, in microseconds
constexpr int kMaxPriority = 20;         // rtkit's default

// dbus-daemon on a socket in a temporary folder, with a policy that lets anyone own and call.
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
    bool Up() const;
    std::string address;

private:
    std::filesystem::path m_dir;
    pid_t m_pid = -1;
};

// One MakeThreadRealtimeWithPID call, with the names the asking process and thread had then.
struct Request {
    long long pid = 0, tid = 0, priority = 0;
    std::string process, thread; // /proc's comm
    bool granted = false;
};

// Answers the properties rtkit has and MakeThreadRealtimeWithPID, checking the caller's
// RLIMIT_RTTIME as rtkit does; grants by making the thread SCHED_FIFO, or refuses.
class Rtkit {
public:
    Rtkit(const std::string& address, bool grant);
    ~Rtkit();
    Rtkit(const Rtkit&) = delete;
    Rtkit& operator=(const Rtkit&) = delete;
    bool Serving() const { return m_thread.joinable(); }
    std::vector<Request> Requests();

private:
    void Serve();
    void* Answer(void* message); // a DBusMessage: libdbus stays out of the tests' includes

    bool m_grant;
    void* m_connection = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<Request> m_requests;
};

// Forks a child that points the system bus at `busAddress`, drops to user nobody with no rtprio
// limit, waits until `ready` has run in the parent (where the stand-in is started, after the
// fork), then runs `body`; returns the child's exit status as waitpid gives it.
int RunUnprivileged(const std::string& busAddress, const std::function<void()>& ready,
                    const std::function<int()>& body);

// The scheduling policy of a thread of this process, without SCHED_RESET_ON_FORK.
int Policy(pid_t tid);

} // namespace rtkit_standin
