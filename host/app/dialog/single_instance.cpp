#include "single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr int kAnswerMs = 500;
const char kShow[] = "show\n";

} // namespace

QString SingleInstance::SocketFor(const QString& configFile) {
    const QByteArray path = QFileInfo(configFile).absoluteFilePath().toUtf8();
    const QString name = QStringLiteral("tavi-%1-%2")
                             .arg(getuid())
                             .arg(QString::fromLatin1(QCryptographicHash::hash(path, QCryptographicHash::Sha1)
                                                          .toHex()
                                                          .left(16)));
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && QFileInfo(runtime).isDir())
        return QDir(runtime).filePath(name);
    return QDir(QDir::tempPath()).filePath(name);
}

// Plain POSIX: this runs before the QApplication exists, ahead of the plug-in scan that a second
// start must not begin.
bool SingleInstance::AskRunningToShow(const QString& socket) {
    const QByteArray path = QFile::encodeName(socket);
    sockaddr_un address{};
    if (path.size() >= static_cast<int>(sizeof address.sun_path)) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool answered = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, kShow, sizeof kShow - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof kShow - 1)) {
        answered = true;
        // The running Tavi closes the line once it has shown itself; one that keeps silent is
        // still a Tavi that holds this Config.ini.
        pollfd wait{fd, POLLIN, 0};
        ::poll(&wait, 1, kAnswerMs);
    }
    ::close(fd);
    return answered;
}

bool SingleInstance::Listen(const QString& socket, std::function<void()> show) {
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(socket)) {
        // Left behind by a Tavi that was killed: nobody answered on it a moment ago.
        QLocalServer::removeServer(socket);
        if (!m_server->listen(socket)) return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this, show = std::move(show)] {
        while (QLocalSocket* peer = m_server->nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            connect(peer, &QLocalSocket::readyRead, peer, [peer, show] {
                if (!peer->readAll().contains("show")) return;
                show();
                peer->disconnectFromServer();
            });
        }
    });
    return true;
}
