// tavi_probe PATH...: loads each plug-in file the way Tavi does and reports its program names
// on standard output (probe/plugin_probe.h). Tavi runs it in a child process with a time limit,
// so a plug-in that crashes or hangs while loading costs only this process.
#include "plugin_probe.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/prctl.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// A plug-in's crash must end this process by its signal, which is how the starter tells a crash
// from a failure; AddressSanitizer would otherwise catch the signal and exit with status 1.
extern "C" const char* __asan_default_options() { return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_abort=0"; }
#endif

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: tavi_probe PLUGIN.so...\n");
        return 64;
    }
    // Ends with the thread that started it: a program that dies while probing (a crash, a failed
    // start) leaves no probe behind, even one stuck in a plug-in that never returns.
    const pid_t parent = getppid();
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) return 4;
    // The report keeps standard output to itself: whatever the plug-in prints goes to stderr.
    int report = dup(STDOUT_FILENO);
    if (report < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return 3;
    int status = probe::RunProbes(std::vector<std::string>(argv + 1, argv + argc), report);
    close(report);
    // The plug-ins stay mapped (RunProbes): their static destructors are not run at exit, as
    // nothing of this process is needed any more.
    std::_Exit(status);
}
