#include "PluginProcess.h"
#include "places.h"

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace isolation {

namespace {

std::mutex g_helperMutex;
std::string g_helperPath;

// Beside the running program (the build tree, a portable folder), else where an installation
// keeps it (<prefix>/libexec/tavi).
std::string DefaultHelperPath() {
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return "tavi_plughost";
    std::string path(exe, static_cast<std::size_t>(n));
    std::string beside = path.substr(0, path.rfind('/') + 1) + "tavi_plughost";
    if (access(beside.c_str(), X_OK) == 0) return beside;
    return places::Current().helperDir + "/tavi_plughost";
}

} // namespace

void PluginProcess::SetHelperPath(const std::string& path) {
    std::lock_guard lock(g_helperMutex);
    g_helperPath = path;
}

std::string PluginProcess::HelperPath() {
    std::lock_guard lock(g_helperMutex);
    if (g_helperPath.empty()) g_helperPath = DefaultHelperPath();
    return g_helperPath;
}

bool PluginProcess::Start() {
    Kill();
    m_endReason.clear();
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    // Nobody reads a plug-in's chatter; a pipe nobody drains would stop it mid-block.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT); // a Ctrl-C reaches Tavi, which ends its children itself
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // Its own process group: the terminal's Ctrl-C goes to Tavi only, and a kill ends whatever
    // the plug-in started too.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    std::string helper = HelperPath();
    std::vector<char*> argv{helper.data(), nullptr};
    pid_t pid = -1;
    int rc = posix_spawn(&pid, helper.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        m_endReason = std::string("could not start ") + helper + ": " + std::strerror(rc);
        return false;
    }
    m_pid = pid;
    m_socket = fds[0];
    m_pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    return true;
}

void PluginProcess::Reap(bool block) {
    if (m_pid <= 0) return;
    int status = 0;
    pid_t rc;
    do rc = waitpid(m_pid, &status, block ? 0 : WNOHANG);
    while (rc < 0 && errno == EINTR);
    if (rc == 0) return;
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
            poll(&p, 1, 10);
        } else {
            usleep(2000);
        }
    }
    return true;
}

void PluginProcess::Kill() {
    if (m_pid > 0) {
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
        if (!Receive(m_socket, reply, timeoutMs)) return false;
        if (reply.header.op == request.header.op) return true;
    }
}

int PluginProcess::PrepareShared(int frames) {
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
    m_shared->capacity = frames;
    return fd;
}

} // namespace isolation
