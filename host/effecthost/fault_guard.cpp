#include "fault_guard.h"

#include <atomic>
#include <csetjmp>
#include <csignal>
#include <cstdlib>
#include <mutex>

namespace faultguard {
namespace {

// SIGABRT: abort() and failed assertions; glibc's abort() leaves nothing locked while its
// signal is delivered, so leaving it by a jump is as safe as leaving a hardware fault.
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction g_previous[sizeof kSignals / sizeof kSignals[0]];
std::once_flag g_installed;
std::atomic<bool> g_catchAbort{true};

thread_local sigjmp_buf* t_jump = nullptr;
thread_local bool t_prepared = false;

void OnFault(int sig, siginfo_t* info, void* uctx) {
    if (t_jump && (sig != SIGABRT || g_catchAbort.load(std::memory_order_relaxed))) {
        sigjmp_buf* jump = t_jump;
        t_jump = nullptr;
        siglongjmp(*jump, 1);
    }
    // Not ours: hand the signal to whoever had it before, or let it take its default course.
    for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
        if (kSignals[i] != sig) continue;
        const struct sigaction& prev = g_previous[i];
        if ((prev.sa_flags & SA_SIGINFO) && prev.sa_sigaction) {
            prev.sa_sigaction(sig, info, uctx);
            return;
        }
        if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN && prev.sa_handler) {
            prev.sa_handler(sig);
            return;
        }
    }
    // Default action: restore it; returning re-executes the faulting instruction, and a
    // signal sent by raise() is raised again.
    signal(sig, SIG_DFL);
    if (!info || info->si_code <= 0) raise(sig);
}

void Install() {
    struct sigaction action {};
    action.sa_sigaction = OnFault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i)
        sigaction(kSignals[i], &action, &g_previous[i]);
}

} // namespace

void CatchAbort(bool catchAbort) {
    g_catchAbort.store(catchAbort, std::memory_order_relaxed);
}

void PrepareThread() {
    if (t_prepared) return;
    t_prepared = true;
    std::call_once(g_installed, Install);
    // A stack overflow inside the plug-in must still find stack for the handler. The stack
    // lives as long as the thread's other thread-local state; it is never freed while the
    // thread may still take a signal.
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) && current.ss_sp) return;
    static constexpr std::size_t kSize = 64 * 1024;
    thread_local struct AltStack {
        void* memory = std::malloc(kSize);
        ~AltStack() {
            stack_t off{};
            off.ss_flags = SS_DISABLE;
            sigaltstack(&off, nullptr);
            std::free(memory);
        }
    } alt;
    if (!alt.memory) return;
    stack_t ss{};
    ss.ss_sp = alt.memory;
    ss.ss_size = kSize;
    sigaltstack(&ss, nullptr);
}

bool Run(void (*fn)(void*), void* context) {
    PrepareThread();
    sigjmp_buf jump;
    if (sigsetjmp(jump, 1) != 0) return false; // came back from a fault; the mask is restored
    t_jump = &jump;
    try {
        fn(context);
    } catch (...) {
        t_jump = nullptr;
        return false;
    }
    t_jump = nullptr;
    return true;
}

} // namespace faultguard
