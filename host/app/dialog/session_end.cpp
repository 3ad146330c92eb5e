#include "session_end.h"

#include <QApplication>
#include <QSessionManager>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace sessionend {

namespace {

// A signal handler may only write: the byte wakes the event loop, which does the saving.
int g_pipe[2] = {-1, -1};

void OnTerm(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(g_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

void Catch() {
    if (g_pipe[0] >= 0) return;
    if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("tavi: no pipe for SIGTERM; it will end Tavi without saving");
        return;
    }
    struct sigaction action {};
    action.sa_handler = OnTerm;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
}

void Watch(QApplication& app, std::function<void()> save, std::function<void()> leave) {
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &app, [save](QSessionManager&) { save(); });
    Catch();
    if (g_pipe[0] < 0) return;
    // A SIGTERM caught before now is in the pipe already and is acted on at once.
    auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [leave, notifier] {
        char bytes[16];
        while (read(g_pipe[0], bytes, sizeof bytes) > 0) {
        }
        notifier->setEnabled(false); // once: a second SIGTERM while saving changes nothing
        leave();
    });
}

} // namespace sessionend
