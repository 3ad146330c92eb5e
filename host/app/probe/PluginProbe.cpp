/*
 * Probes plug-in files for their program names, each in a separate process of the helper
 * "tavi_probe", so that a file that crashes or hangs while loading costs only that child.
 * ProbeFiles spawns the helper once per path, at most `parallel` at a time, collects each child's
 * stdout through a pipe, reaps it, and decodes the bytes with DecodeReport. RunProbe loads a file
 * with CVstHost and writes EncodeReport's bytes to a descriptor. A child that crashes, exits
 * non-zero, sends a damaged report or outlives its deadline leaves that path's result empty and
 * prints one line on stderr. Without an executable helper, every file is loaded in this process
 * instead.
 */
#include "PluginProbe.h"

#include "CVstHost.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace probe {

namespace {

// First field of every report; DecodeReport rejects data that does not begin with it.
constexpr char kMagic[] = "TAVIPROBE1";
// Program names are read into a generous buffer and kept to what the settings file and the
// original 128-byte buffers hold.
constexpr std::size_t kNameBuffer = 1024;
constexpr std::size_t kMaxName = 127;
// A report never needs more than this (kMaxPrograms names of 127 bytes and separators).
constexpr std::size_t kMaxReport = (kMaxName + 1) * (CVstHost::kMaxPrograms + 2) + 64;

// Guards g_helperPath, which SetHelperPath and the lazy fill in HelperPath may touch from
// different threads.
std::mutex g_helperMutex;
std::string g_helperPath;

// The running executable's folder plus "tavi_probe", e.g. /opt/t/bin/tavi gives
// /opt/t/bin/tavi_probe. If readlink fails, this is a bare name, which access and posix_spawn
// resolve against the working directory.
std::string DefaultHelperPath() {
    char exe[4096];
    // readlink writes no terminator, so n is used as the length.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return "tavi_probe";
    std::string path(exe, static_cast<std::size_t>(n));
    return path.substr(0, path.rfind('/') + 1) + "tavi_probe";
}

// Cuts name to kMaxName bytes without leaving half a UTF-8 sequence at the end.
std::string Clip(const char* name) {
    // strnlen stops at kNameBuffer even when the buffer holds no terminator.
    std::string text(name, strnlen(name, kNameBuffer));
    if (text.size() <= kMaxName) return text;
    // Backs off over UTF-8 continuation bytes. With a 3-byte character at bytes 126–128, text[127]
    // is a continuation byte, so end drops to 126 and 126 bytes are kept.
    std::size_t end = kMaxName;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// Loads the file here and reads every program name, clipped; nullopt when Load fails.
std::optional<ProbeResult> ProbeInProcess(const std::string& path) {
    CVstHost host;
    if (!host.Load(path.c_str())) return std::nullopt;
    ProbeResult result{path, {}};
    char name[kNameBuffer];
    for (int j = 0; j < host.Programs(); ++j) {
        host.ReadProgramName(j, name, sizeof name);
        result.programs.push_back(Clip(name));
    }
    return result;
}

// One running probe; it stays in `running` until it has exited and its pipe is closed.
struct Child {
    std::size_t index = 0;
    pid_t pid = -1;
    int fd = -1;
    int pidfd = -1; // readable once the child has ended (where the kernel offers it)
    std::chrono::steady_clock::time_point deadline;
    std::string data;
    bool exited = false;
    bool ok = false;
    std::string failure; // why it did not load, for the one line on stderr
};

// The child's stdout becomes the pipe's write end and its stderr /dev/null. Its signal mask is
// emptied and SIGPIPE reset to default, so it does not inherit this process's blocked or ignored
// signals. O_CLOEXEC keeps other children from holding the pipe open.
bool Spawn(const std::string& helper, const std::string& path, Child& child) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    // What a failing plug-in prints (or a crash report) would bury the one line we print.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // The path goes to the helper as one argument: no shell, nothing in it is interpreted.
    std::string arg0 = helper;
    std::string arg1 = path;
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    pid_t pid = -1;
    int rc = posix_spawn(&pid, helper.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The parent's copy of the write end must go, or read would never see end of file when the
    // child ends.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return false;
    }
    // Non-blocking, so Drain returns on an empty pipe instead of stalling the loop for the other
    // children.
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    child.pid = pid;
    child.fd = fds[0];
    // -1 where pidfd_open is not offered; ProbeFiles then waits in 5 ms steps once the pipe is
    // closed.
    child.pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    return true;
}

// Reads what is there; closes the pipe at its end or when the report grows beyond reason.
void Drain(Child& child) {
    char buffer[16384];
    for (;;) {
        ssize_t n = read(child.fd, buffer, sizeof buffer);
        if (n > 0) {
            child.data.append(buffer, static_cast<std::size_t>(n));
            // Past kMaxReport, reading stops and the pipe is closed with what was read so far.
            if (child.data.size() > kMaxReport) break;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        break; // end of file or error
    }
    close(child.fd);
    child.fd = -1;
}

// Non-blocking, a return of 0 means the child still runs and leaves exited false. Reap treats exit
// status 1 as a failed load, the value RunProbe returns when Load fails.
void Reap(Child& child, bool block) {
    int status = 0;
    pid_t rc;
    do rc = waitpid(child.pid, &status, block ? 0 : WNOHANG);
    while (rc < 0 && errno == EINTR);
    if (rc == child.pid || rc < 0) {
        child.exited = true;
        child.ok = rc == child.pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (rc != child.pid)
            child.failure = "its probe could not be waited for";
        else if (WIFSIGNALED(status))
            child.failure = "it crashed while loading (signal " + std::to_string(WTERMSIG(status)) + ")";
        else if (WIFEXITED(status) && WEXITSTATUS(status) == 1)
            child.failure = "it does not load as a VST 2 effect";
        else if (!child.ok)
            child.failure = "its probe failed (status " + std::to_string(WEXITSTATUS(status)) + ")";
    }
}

} // namespace

void SetHelperPath(const std::string& path) {
    std::lock_guard lock(g_helperMutex);
    g_helperPath = path;
}

std::string HelperPath() {
    std::lock_guard lock(g_helperMutex);
    if (g_helperPath.empty()) g_helperPath = DefaultHelperPath();
    return g_helperPath;
}

// NUL-terminated fields: magic, count, then each name. {"A","Bb"} becomes "TAVIPROBE1\0" "2\0"
// "A\0" "Bb\0". strnlen cuts a name at an embedded NUL so it cannot add a field.
std::string EncodeReport(const std::vector<std::string>& programs) {
    std::string out = kMagic;
    out += '\0';
    out += std::to_string(programs.size());
    out += '\0';
    for (const std::string& name : programs) {
        out.append(name.data(), strnlen(name.data(), name.size()));
        out += '\0';
    }
    return out;
}

// Every field must end in NUL; trailing bytes without one mean the report was cut short. Empty
// data yields no fields and is rejected.
std::optional<std::vector<std::string>> DecodeReport(const std::string& data) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (start < data.size()) {
        std::size_t end = data.find('\0', start);
        if (end == std::string::npos) return std::nullopt; // cut short
        fields.emplace_back(data, start, end - start);
        start = end + 1;
    }
    if (fields.size() < 2 || fields[0] != kMagic) return std::nullopt;
    const std::string& count = fields[1];
    // At most 9 digits, so stoul cannot overflow; the count must then equal the number of names
    // that follow.
    if (count.empty() || count.size() > 9 ||
        !std::all_of(count.begin(), count.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    if (std::stoul(count) != fields.size() - 2) return std::nullopt;
    return std::vector<std::string>(fields.begin() + 2, fields.end());
}

// Returns 0 once the whole report is written, 1 when the file does not load, 2 when writing fails.
int RunProbe(const std::string& path, int fd) {
    std::optional<ProbeResult> result = ProbeInProcess(path);
    if (!result) return 1;
    std::string report = EncodeReport(result->programs);
    const char* p = report.data();
    std::size_t left = report.size();
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        // A zero-byte write also ends the loop, which otherwise could spin.
        if (n <= 0) return 2;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return 0;
}

std::vector<std::optional<ProbeResult>> ProbeFiles(const std::vector<std::string>& paths,
                                                   const ProbeOptions& options) {
    std::vector<std::optional<ProbeResult>> results(paths.size());
    if (paths.empty()) return results;

    const std::string helper = HelperPath();
    // The notice is printed once per process; every call still falls back to loading in process.
    if (access(helper.c_str(), X_OK) != 0) {
        static std::once_flag notice;
        std::call_once(notice, [&] {
            std::fprintf(stderr, "tavi: plug-in probe helper %s missing; loading plug-ins in this process\n",
                         helper.c_str());
        });
        for (std::size_t i = 0; i < paths.size(); ++i) results[i] = ProbeInProcess(paths[i]);
        return results;
    }

    // The default is twice the hardware threads, at least 4, e.g. 8 threads give 16 children.
    std::size_t parallel =
        options.parallel > 0
            ? static_cast<std::size_t>(options.parallel)
            : std::max<std::size_t>(4, 2 * std::max(1u, std::thread::hardware_concurrency()));
    // At least 1 ms, so a zero or negative option still sets a deadline.
    const auto timeout = std::chrono::milliseconds(std::max(1, options.timeoutMs));
    std::vector<Child> running;
    std::size_t next = 0;
    auto lastTick = std::chrono::steady_clock::now();

    while (next < paths.size() || !running.empty()) {
        while (next < paths.size() && running.size() < parallel) {
            Child child;
            child.index = next++;
            child.deadline = std::chrono::steady_clock::now() + timeout;
            // A failed Spawn leaves that result empty and is not retried.
            if (Spawn(helper, paths[child.index], child))
                running.push_back(std::move(child));
            else
                std::fprintf(stderr, "tavi: plug-in %s not loaded: its probe could not start\n",
                             paths[child.index].c_str());
        }

        // Each child is waited on through its pipe while that is open, then its pidfd. Without
        // either, poll only sleeps, 5 ms at a time. The 50 ms cap bounds how late deadlines and
        // ticks are checked.
        std::vector<pollfd> fds;
        bool stepping = false;
        for (const Child& child : running) {
            if (child.fd >= 0)
                fds.push_back({child.fd, POLLIN, 0});
            else if (child.pidfd >= 0)
                fds.push_back({child.pidfd, POLLIN, 0});
            else
                stepping = true; // no process descriptor: waited for in short steps
        }
        poll(fds.data(), fds.size(), stepping ? 5 : 50);

        const auto now = std::chrono::steady_clock::now();
        for (Child& child : running) {
            if (child.fd >= 0) Drain(child);
            if (!child.exited) Reap(child, false);
            // After SIGKILL the blocking reap cannot hang. The timeout message replaces the signal
            // message Reap set.
            if (!child.exited && now >= child.deadline) {
                kill(child.pid, SIGKILL);
                Reap(child, true);
                child.ok = false;
                child.failure =
                    "it did not finish loading within " + std::to_string(options.timeoutMs) + " ms";
            }
            if (child.exited && child.fd >= 0) {
                // Whatever the child wrote before it ended is in the pipe now.
                Drain(child);
                if (child.fd >= 0) {
                    close(child.fd);
                    child.fd = -1;
                }
            }
            // Only an exit status of 0 gets decoded; any other outcome keeps the slot empty and
            // logs child.failure.
            if (child.exited && child.fd < 0) {
                std::optional<std::vector<std::string>> programs;
                if (child.ok && !(programs = DecodeReport(child.data)))
                    child.failure = "its report was damaged";
                if (programs)
                    results[child.index] = ProbeResult{paths[child.index], std::move(*programs)};
                else
                    std::fprintf(stderr, "tavi: plug-in %s not loaded: %s\n", paths[child.index].c_str(),
                                 child.failure.c_str());
            }
        }
        // Child has no destructor, so the pidfd must be closed before erase drops it.
        for (Child& child : running)
            if (child.exited && child.fd < 0 && child.pidfd >= 0) {
                close(child.pidfd);
                child.pidfd = -1;
            }
        running.erase(std::remove_if(running.begin(), running.end(),
                                     [](const Child& c) { return c.exited && c.fd < 0; }),
                      running.end());

        // Called on this thread between poll rounds, at most once per 50 ms.
        if (options.tick && now - lastTick >= std::chrono::milliseconds(50)) {
            lastTick = now;
            options.tick();
        }
    }
    return results;
}

} // namespace probe
