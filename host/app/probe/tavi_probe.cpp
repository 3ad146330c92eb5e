// tavi_probe PATH...: loads each plug-in file the way Tavi does and reports its program names
// on standard output (probe/PluginProbe.h). Tavi runs it in a child process with a time limit,
// so a plug-in that crashes or hangs while loading costs only this process.
#include "PluginProbe.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: tavi_probe PLUGIN.so...\n");
        return 64;
    }
    // The report keeps standard output to itself: whatever the plug-in prints goes to stderr.
    int report = dup(STDOUT_FILENO);
    if (report < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return 3;
    int status = probe::RunProbes(std::vector<std::string>(argv + 1, argv + argc), report);
    close(report);
    // The plug-ins stay mapped (RunProbes): their static destructors are not run at exit, as
    // nothing of this process is needed any more.
    std::_Exit(status);
}
