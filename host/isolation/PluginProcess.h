// One plug-in host process as the parent sees it: started with posix_spawn (its own process
// group, standard output discarded so a chatty plug-in cannot block on it), a control socket,
// a process descriptor that becomes readable when it ends, and the shared audio block.
// Not thread-safe: its owner serialises the calls.
#pragma once

#include "isolation_protocol.h"

#include <string>
#include <sys/types.h>

namespace isolation {

class PluginProcess {
public:
    PluginProcess() = default;
    ~PluginProcess() { Kill(); }
    PluginProcess(const PluginProcess&) = delete;
    PluginProcess& operator=(const PluginProcess&) = delete;
    // Takes over other's process (a spare started ahead), ending the one this held.
    PluginProcess& operator=(PluginProcess&& other) noexcept;

    // The helper program next to the running program (<dir of /proc/self/exe>/tavi_plughost),
    // else the installed one (<prefix>/libexec/tavi/tavi_plughost), unless set (tests).
    static void SetHelperPath(const std::string& path);
    static std::string HelperPath();

    bool Start();
    // Ends the process at once (with everything it started) and reaps it.
    void Kill();
    bool Running() const { return m_pid > 0; }
    // True once the process has ended (it is reaped then).
    bool Ended();
    // Ended, waiting up to ms for it: a process whose socket closed is usually on its way out.
    bool WaitEnded(int ms);
    // -1 when the kernel has no process descriptors.
    int ProcessFd() const { return m_pidfd; }
    pid_t Pid() const { return m_pid; }
    // How the process ended, for messages ("signal 11", "exit 3"); empty while it runs.
    const std::string& EndReason() const { return m_endReason; }

    // One request and its reply within timeoutMs; false when the process did not answer in
    // time or is gone (the caller then kills it).
    bool Request(const Message& request, Message& reply, int timeoutMs, int fd = -1);

    // Makes sure the shared block holds frames; a new block is passed with the set-up request.
    // Returns the descriptor to pass (-1: the current block is big enough).
    int PrepareShared(int frames);
    SharedHeader* Shared() const { return m_shared; }

private:
    void Reap(bool block);
    void ReleaseShared();

    pid_t m_pid = -1;
    int m_socket = -1;
    int m_pidfd = -1;
    int m_memfd = -1;
    SharedHeader* m_shared = nullptr;
    std::size_t m_sharedBytes = 0;
    std::string m_endReason;
};

} // namespace isolation
