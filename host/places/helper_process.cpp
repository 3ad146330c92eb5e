/*
 * Locates helper executables and launches them with posix_spawn. HelperProgram prefers a file
 * beside the running executable and otherwise falls back to the helper folder that Current() works
 * out. StartHelper turns a HelperStart into spawn file actions and attributes, then launches the
 * program with the parent's environment.
 */
#include "helper_process.h"
#include "places.h"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

extern char** environ;

namespace places {

std::string HelperProgram(const char* name) {
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    // If /proc/self/exe can't be read, the bare name is returned unchanged.
    if (n <= 0) return name;
    const std::string path(exe, static_cast<std::size_t>(n));
    // Keeps everything up to and including the last slash, e.g. "/opt/t/bin/tavi" becomes
    // "/opt/t/bin/" plus name.
    const std::string beside = path.substr(0, path.rfind('/') + 1) + name;
    if (access(beside.c_str(), X_OK) == 0) return beside;
    return Current().helperDir + "/" + name;
}

pid_t StartHelper(const std::string& program, const HelperStart& how, int* error) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (how.channel >= 0) posix_spawn_file_actions_adddup2(&actions, how.channel, how.channelAs);
    if (how.quietStdout) posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (how.quietStderr) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    if (how.defaultSigint) sigaddset(&defaults, SIGINT);
    // An empty mask clears any signals the parent had blocked, and the default set resets SIGPIPE
    // (and SIGINT if asked) in the child; the flags set below are what make posix_spawn apply
    // these attributes.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // Process group 0 gives the child a new group whose id is its own pid.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    std::vector<std::string> args{program};
    args.insert(args.end(), how.args.begin(), how.args.end());
    std::vector<char*> argv;
    // argv points into the strings in args, so args must stay alive until posix_spawn returns.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        // rc is the errno value; *error is left untouched on success.
        if (error) *error = rc;
        return -1;
    }
    return pid;
}

} // namespace places
