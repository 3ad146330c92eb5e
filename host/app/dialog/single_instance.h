// One Tavi per settings file: two dialogs would fight over the devices and overwrite each
// other's Config.ini. The first start listens on a local socket named for its Config.ini; a
// later start with the same file asks it to show its window and ends.
#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QLocalServer;

class SingleInstance : public QObject {
public:
    // The socket for a settings file: in $XDG_RUNTIME_DIR (the user's own) when there is one.
    static QString SocketFor(const QString& configFile);

    // True when a Tavi for this socket answered and was asked to show itself.
    static bool AskRunningToShow(const QString& socket);

    // Listens for later starts; `show` runs on this thread for each. False when the socket
    // cannot be made (Tavi then runs without the guard).
    bool Listen(const QString& socket, std::function<void()> show);

private:
    QLocalServer* m_server = nullptr;
};
