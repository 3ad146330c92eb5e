// For GUI tests: starts a private Xvfb on the first free display of a given range, points
// DISPLAY at it, and stops it again. Header-only.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h> // for the tests that include this to talk to the server

namespace ui::testing {

class Xvfb {
public:
    // Tries displays first .. first + count - 1; Running() tells whether one came up.
    Xvfb(int first, int count, const char* screen = "1024x768x24") {
        for (int n = first; n < first + count && pid_ <= 0; ++n) TryDisplay(n, screen);
    }
    ~Xvfb() { Stop(); }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    bool Running() const { return pid_ > 0; }
    int Display() const { return display_; }
    // Appended, not concatenated: GCC 12 at -O3 reports a false -Wrestrict on ":" + std::string.
    std::string Name() const { return std::string(":").append(std::to_string(display_)); }

    void Stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        close(claim_);
        claim_ = -1;
    }

private:
    static bool Exists(const std::string& path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0;
    }

    void TryDisplay(int n, const char* screen) {
        const std::string num = std::to_string(n);
        // Tests running side by side never try one number at once: a server that fails to
        // start on a taken number removes the winner's socket on its way out.
        const int claim =
            open(("/tmp/.tavi-xvfb-" + num + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (claim < 0) return;
        if (flock(claim, LOCK_EX | LOCK_NB) != 0) {
            close(claim);
            return;
        }
        claim_ = claim;
        StartOn(n, num, screen);
        if (pid_ <= 0) {
            close(claim_);
            claim_ = -1;
        }
    }

    void StartOn(int n, const std::string& num, const char* screen) {
        // Another server (or another test's) holds this number.
        if (Exists("/tmp/.X" + num + "-lock") || Exists("/tmp/.X11-unix/X" + num)) return;
        // The server writes its display number to this pipe once it accepts connections, so
        // a server that another test started on the same number at the same moment is
        // never mistaken for ours: ours either reports or exits.
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0) return;
        const std::string name = ":" + num, fd = std::to_string(ready[1]);
        const pid_t pid = fork();
        if (pid < 0) {
            close(ready[0]);
            close(ready[1]);
            return;
        }
        if (pid == 0) {
            fcntl(ready[1], F_SETFD, 0); // the server's end survives the exec
            // The server must not outlive a crashed test nor hold ctest's output pipe open.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (FILE* f = std::freopen("/dev/null", "w", stderr)) (void)f;
            if (FILE* f = std::freopen("/dev/null", "w", stdout)) (void)f;
            execlp("Xvfb", "Xvfb", name.c_str(), "-screen", "0", screen, "-nolisten", "tcp", "-noreset",
                   "-displayfd", fd.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(ready[1]);
        // Up to 60 s on a loaded machine; end of file means the server gave up. The number
        // ends with a newline written separately: the pipe stays open until then (the
        // server stops if it cannot write it).
        std::string got;
        for (char c = 0; c != '\n';) {
            pollfd p{ready[0], POLLIN, 0};
            if (poll(&p, 1, 60000) != 1 || read(ready[0], &c, 1) != 1) break;
            got += c;
        }
        close(ready[0]);
        if (!got.empty() && got.back() == '\n' && std::atoi(got.c_str()) == n) {
            pid_ = pid;
            display_ = n;
            setenv("DISPLAY", name.c_str(), 1);
            return;
        }
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }

    pid_t pid_ = -1;
    int claim_ = -1; // our claim on the display number, held while the server runs
    int display_ = -1;
};

} // namespace ui::testing
