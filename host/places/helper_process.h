// Tavi's helper programs (the plug-in probe, the plug-in host process): where they are and how
// they are started. Both run plug-in code that may crash, hang or print: they start in a process
// group of their own (a kill ends whatever the plug-in started, a Ctrl-C in the terminal reaches
// Tavi only), with no signal blocked and SIGPIPE at its default.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace places {

// The helper `name`: beside the running program (a build tree, a portable folder), else where an
// installation keeps it (<prefix>/libexec/tavi).
std::string HelperProgram(const char* name);

struct HelperStart {
    std::vector<std::string> args; // after the program's name; each is one argument, never parsed
    int channel = -1;               // the child's end of the parent's channel...
    int channelAs = 3;              // ...which it sees as this descriptor
    bool quietStdout = false;       // to /dev/null
    bool quietStderr = false;
    bool defaultSigint = false;     // for helpers that the parent ends itself on Ctrl-C
};

// The child's pid, or -1 with *error set to the errno of the failure.
pid_t StartHelper(const std::string& program, const HelperStart& how, int* error);

} // namespace places
