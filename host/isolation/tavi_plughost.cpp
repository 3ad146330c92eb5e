// tavi_plughost: runs one plug-in for Tavi in a process of its own (isolation/PluginChild.h).
// Started by Tavi with the control socket as descriptor 3; ends with the thread that started
// it, so no host outlives Tavi, even one stuck inside a plug-in.
#include "PluginChild.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/prctl.h>
#include <unistd.h>

int main(int argc, char**) {
    if (argc != 1) {
        std::fprintf(stderr, "tavi_plughost is started by Tavi, not by hand\n");
        return 64;
    }
    const pid_t parent = getppid();
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) return 4;
    int status = isolation::RunPluginChild(3);
    // The plug-in was closed by the quit request (or Tavi is gone): nothing else needs running.
    std::_Exit(status);
}
