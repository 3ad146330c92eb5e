// tavi_plughost: runs one plug-in for Tavi in a process of its own (isolation/PluginChild.h).
// Started by Tavi with the control socket as descriptor 3; ends with the thread that started
// it, so no host outlives Tavi, even one stuck inside a plug-in.
#include "CLv2Ui.h"
#include "fault_guard.h"
#include "PluginChild.h"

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

int main(int argc, char**) {
    if (argc != 1) {
        std::fprintf(stderr, "tavi_plughost is started by Tavi, not by hand\n");
        return 64;
    }
    const pid_t parent = getppid();
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) return 4;
    faultguard::CatchAbort(false); // an abort here ends this process: the plug-in restarts fresh
    // This process's main thread is free to run a UI toolkit's loop: Gtk and external UIs are
    // offered here, in windows of their own.
    CLv2Ui::OfferOwnWindows(true);
    int status = isolation::RunPluginChild(3);
    // The plug-in was closed by the quit request (or Tavi is gone): nothing else needs running.
    std::_Exit(status);
}
