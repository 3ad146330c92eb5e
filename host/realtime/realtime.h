// Real-time scheduling for every thread on the voice path, the way Linux desktops grant it:
// SCHED_FIFO straight away where the rtprio limit allows it (root, the 'audio' group's limits),
// otherwise through rtkit (org.freedesktop.RealtimeKit1 on the system bus), which hands out
// real-time priority to desktop users' threads that promise, through RLIMIT_RTTIME, not to hog
// a CPU.
#pragma once

#include <functional>
#include <pthread.h>
#include <string>
#include <sys/types.h>
#include <thread>

namespace realtime {

// The priorities of the voice path's threads. The device threads (the ALSA I/O thread that keeps
// the card fed, the relay that signals a sound server's completions) do a few microseconds of
// work per period against a hard deadline, so they preempt the block's processing rather than
// wait behind it. The stream thread and the plug-in process's audio thread share one priority:
// the stream thread sleeps while the other processes its block, so the two are one task split
// across processes, and nothing may run between them. rtkit caps all of them at its own maximum
// (20 by default), where they are equal.
namespace priority {
constexpr int kDevice = 85;
constexpr int kStream = 80;
constexpr int kPluginAudio = kStream;
} // namespace priority

enum class Grant { None, Direct, Rtkit };

struct Result {
    Grant grant = Grant::None;
    int priority = 0;   // the real-time priority the thread runs at (0 without real-time)
    std::string direct; // why SCHED_FIFO was refused (empty when granted)
    std::string rtkit;  // why rtkit refused or could not be asked (empty when granted or not asked)
};

// Asks for SCHED_FIFO at `priority` for `thread` (kernel thread id `tid`, in this process); when
// refused, asks rtkit, which grants real-time (round-robin) at no more than its maximum priority.
// Never blocks for more than about a second per bus call, so it is asked by a thread that may
// wait, not by the one being raised once it streams.
Result Raise(pthread_t thread, pid_t tid, int priority);

// Starts `body` on a new thread and raises it to `priority` before returning it: the thread is
// real-time (or refused, as `result` says) before it handles its first block.
std::thread StartThread(std::function<void()> body, int priority, Result& result);

// "real-time (SCHED_FIFO)", "real-time (through rtkit)" or "normal priority".
const char* Describe(Grant grant);

// The notice for a user when neither way worked: that the voice may crackle and how to allow it.
std::string RefusalNotice(const Result& result);

} // namespace realtime
