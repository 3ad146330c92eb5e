/*
 * Manages one helper process from the parent's side. Start spawns the helper and gives it one end
 * of a socket pair, keeping the other end and a pidfd. Request does one exchange over that socket,
 * and PrepareShared builds the memfd audio block that travels with a set-up request. Kill ends the
 * process group, reaps it and releases everything; the destructor and move assignment both rely on
 * it. Reap records why the process ended.
 */
#include "PluginProcess.h"
#include "helper_process.h"

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace isolation {

namespace {

// g_helperMutex guards g_helperPath, which SetHelperPath sets and HelperPath fills lazily.
std::mutex g_helperMutex;
std::string g_helperPath;

} // namespace

void PluginProcess::SetHelperPath(const std::string& path) {
    std::lock_guard lock(g_helperMutex);
    g_helperPath = path;
}

std::string PluginProcess::HelperPath() {
    std::lock_guard lock(g_helperMutex);
    // The first call made without SetHelperPath resolves the program once and caches it for later
    // processes.
    if (g_helperPath.empty()) g_helperPath = places::HelperProgram("tavi_plughost");
    return g_helperPath;
}

bool PluginProcess::Start() {
    Kill();
    m_endReason.clear();
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
    // The channel is the child's descriptor 3; nobody reads a plug-in's chatter, and a pipe nobody
    // drains would stop it mid-block. A Ctrl-C reaches Tavi, which ends its children itself.
    places::HelperStart how;
    how.channel = fds[1];
    how.quietStdout = true;
    how.defaultSigint = true;
    std::string helper = HelperPath();
    int rc = 0;
    const pid_t pid = places::StartHelper(helper, how, &rc);
    // The parent closes its copy of the child's end, so the child's exit alone closes the channel
    // and reads see end-of-file.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        m_endReason = std::string("could not start ") + helper + ": " + std::strerror(rc);
        return false;
    }
    m_pid = pid;
    m_socket = fds[0];
    // Stays -1 where pidfd_open fails; WaitEnded then falls back to short sleeps.
    m_pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    return true;
}

PluginProcess& PluginProcess::operator=(PluginProcess&& other) noexcept {
    if (this == &other) return *this;
    Kill();
    // std::exchange leaves other holding nothing, so its own Kill or destructor touches no process
    // or mapping.
    m_pid = std::exchange(other.m_pid, -1);
    m_socket = std::exchange(other.m_socket, -1);
    m_pidfd = std::exchange(other.m_pidfd, -1);
    m_memfd = std::exchange(other.m_memfd, -1);
    m_shared = std::exchange(other.m_shared, nullptr);
    m_sharedBytes = std::exchange(other.m_sharedBytes, 0);
    m_endReason = std::move(other.m_endReason);
    other.m_endReason.clear();
    return *this;
}

void PluginProcess::Reap(bool block) {
    if (m_pid <= 0) return;
    int status = 0;
    pid_t rc;
    // Retries on EINTR. With WNOHANG a result of 0 means the process still runs, so nothing is
    // recorded.
    do rc = waitpid(m_pid, &status, block ? 0 : WNOHANG);
    while (rc < 0 && errno == EINTR);
    if (rc == 0) return;
    // Only the first reason is kept. A failed waitpid (rc < 0) is recorded as "ended".
    if (m_endReason.empty()) {
        if (rc == m_pid && WIFSIGNALED(status))
            m_endReason = "signal " + std::to_string(WTERMSIG(status));
        else if (rc == m_pid)
            m_endReason = "exit " + std::to_string(WEXITSTATUS(status));
        else
            m_endReason = "ended";
    }
    m_pid = -1;
}

bool PluginProcess::Ended() {
    if (m_pid <= 0) return true;
    Reap(false);
    return m_pid <= 0;
}

bool PluginProcess::WaitEnded(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!Ended()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        if (m_pidfd >= 0) {
            pollfd p{m_pidfd, POLLIN, 0};
            // Polls the pidfd in 10 ms slices, so the deadline is checked at least that often.
            poll(&p, 1, 10);
        } else {
            usleep(2000);
        }
    }
    return true;
}

void PluginProcess::Kill() {
    if (m_pid > 0) {
        // The negative pid signals the whole process group, so anything the plug-in started dies
        // with it. Reap(true) then blocks until the child is collected.
        kill(-m_pid, SIGKILL);
        kill(m_pid, SIGKILL);
        Reap(true);
    }
    if (m_socket >= 0) close(m_socket);
    if (m_pidfd >= 0) close(m_pidfd);
    m_socket = m_pidfd = -1;
    ReleaseShared();
}

void PluginProcess::ReleaseShared() {
    if (m_shared) munmap(m_shared, m_sharedBytes);
    if (m_memfd >= 0) close(m_memfd);
    m_shared = nullptr;
    m_sharedBytes = 0;
    m_memfd = -1;
}

bool PluginProcess::Request(const Message& request, Message& reply, int timeoutMs, int fd) {
    if (m_socket < 0) return false;
    if (!Send(m_socket, request, fd)) return false;
    for (;;) {
        // Replies for another op are skipped. Each Receive gets the full timeoutMs, so skipped
        // replies can stretch the total wait.
        if (!Receive(m_socket, reply, timeoutMs)) return false;
        if (reply.header.op == request.header.op) return true;
    }
}

int PluginProcess::PrepareShared(int frames) {
    // Example: with capacity 480 and frames 120, this returns -1, no descriptor is sent, and the
    // child keeps its mapping.
    if (m_shared && m_shared->capacity >= frames) return -1;
    ReleaseShared();
    int fd = static_cast<int>(syscall(SYS_memfd_create, "tavi-audio", MFD_CLOEXEC));
    if (fd < 0) return -1;
    const std::size_t bytes = SharedBytes(frames);
    if (ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
        close(fd);
        return -1;
    }
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        close(fd);
        return -1;
    }
    m_memfd = fd;
    // Both futex words start equal: no block outstanding.
    m_shared = new (p) SharedHeader{};
    m_sharedBytes = bytes;
    // Set after the placement new, which zeroes the header.
    m_shared->capacity = frames;
    return fd;
}

} // namespace isolation
