// Runs a command line the way a user's shell would, for tests of the command-line tools.
#pragma once

#include <cstdio>
#include <string>
#include <sys/wait.h>

struct ShellResult {
    int status;         // exit status, -1 when the command did not exit normally
    std::string output; // stdout and stderr together
};

inline ShellResult Shell(const std::string& command) {
    ShellResult r{-1, {}};
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return r;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) r.output.append(buffer, n);
    int status = pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}
