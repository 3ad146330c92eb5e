// Real-time scheduling for the stream thread, the way Linux desktops grant it: SCHED_FIFO
// straight away where the rtprio limit allows it (root, the 'audio' group's limits), otherwise
// through rtkit (org.freedesktop.RealtimeKit1 on the system bus), which hands out real-time
// priority to desktop users' threads that promise, through RLIMIT_RTTIME, not to hog a CPU.
#pragma once

#include <pthread.h>
#include <string>
#include <sys/types.h>

namespace realtime {

enum class Grant { None, Direct, Rtkit };

struct Result {
    Grant grant = Grant::None;
    int priority = 0;   // the real-time priority the thread runs at (0 without real-time)
    std::string direct; // why SCHED_FIFO was refused (empty when granted)
    std::string rtkit;  // why rtkit refused or could not be asked (empty when granted or not asked)
};

// Asks for SCHED_FIFO at `priority` for `thread` (kernel thread id `tid`, in this process); when
// refused, asks rtkit, which grants real-time (round-robin) at no more than its maximum priority.
// Never blocks for more than about a second per bus call.
Result Raise(pthread_t thread, pid_t tid, int priority);

// "real-time (SCHED_FIFO)", "real-time (through rtkit)" or "normal priority".
const char* Describe(Grant grant);

// The notice for a user when neither way worked: that the voice may crackle and how to allow it.
std::string RefusalNotice(const Result& result);

} // namespace realtime
