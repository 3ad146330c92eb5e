// For GUI tests: starts a private Xvfb on the first free display of a given range, points
// DISPLAY at it, and stops it again. Header-only; links nothing but libc and xcb.
#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <xcb/xcb.h>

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
    std::string Name() const { return ":" + std::to_string(display_); }

    void Stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    static bool Exists(const std::string& path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0;
    }

    void TryDisplay(int n, const char* screen) {
        const std::string num = std::to_string(n);
        // Another server (or another test's) holds this number.
        if (Exists("/tmp/.X" + num + "-lock") || Exists("/tmp/.X11-unix/X" + num)) return;
        const std::string name = ":" + num;
        const pid_t pid = fork();
        if (pid < 0) return;
        if (pid == 0) {
            if (FILE* f = std::freopen("/dev/null", "w", stderr)) (void)f;
            execlp("Xvfb", "Xvfb", name.c_str(), "-screen", "0", screen, "-nolisten", "tcp", "-noreset",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        // Up to 30 s on a loaded machine for the server to accept connections.
        for (int i = 0; i < 600; ++i) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) return; // exited: number taken after all
            xcb_connection_t* c = xcb_connect(name.c_str(), nullptr);
            const bool ok = !xcb_connection_has_error(c);
            xcb_disconnect(c);
            if (ok) {
                pid_ = pid;
                display_ = n;
                setenv("DISPLAY", name.c_str(), 1);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }

    pid_t pid_ = -1;
    int display_ = -1;
};

} // namespace ui::testing
