// The advert pane against a small local web server: a page shows, anything else shows nothing
// and nothing is reported.
#include "CExplorer_add.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextBrowser>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Answers every request with one fixed HTTP response.
class OneResponseServer {
public:
    explicit OneResponseServer(QByteArray response) : m_response(std::move(response)) {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    m_request += socket->readAll();
                    if (!m_request.contains("\r\n\r\n")) return;
                    socket->write(m_response);
                    socket->disconnectFromHost();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QString Url(const char* path = "/tavi/topad.html") const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(QLatin1String(path));
    }
    QByteArray Request() const { return m_request; }

private:
    QTcpServer m_server;
    QByteArray m_response;
    QByteArray m_request;
};

QByteArray Http(const char* status, const QByteArray& body, const char* type = "text/html; charset=utf-8") {
    return QByteArray("HTTP/1.1 ") + status + "\r\nContent-Type: " + type +
           "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

bool Navigate(CExplorer_add& pane, const QString& address) {
    QSignalSpy finished(&pane, &CExplorer_add::navigationFinished);
    pane.Navigate(address);
    if (finished.isEmpty() && !finished.wait(20000)) return false;
    return finished.first().first().toBool();
}

TEST(AdvertPane, ShowsThePageAtItsPlace) {
    OneResponseServer server(Http("200 OK", "<html><body><b>卡拉OK 今晚八点</b></body></html>"));
    QWidget dialog;
    dialog.resize(600, 400);
    auto* pane = new CExplorer_add(&dialog);
    QSignalSpy finished(pane, &CExplorer_add::navigationFinished);
    pane->Create(QRect(0, 0, 580, 90), server.Url());
    ASSERT_TRUE(finished.wait(20000));
    EXPECT_TRUE(finished.first().first().toBool());
    EXPECT_TRUE(pane->HasPage());
    EXPECT_EQ(pane->geometry(), QRect(0, 0, 580, 90));
    EXPECT_EQ(pane->objectName(), "1013");
    EXPECT_TRUE(pane->View().toPlainText().contains(QString::fromUtf8("卡拉OK 今晚八点")));
    EXPECT_TRUE(server.Request().startsWith("GET /tavi/topad.html HTTP/1.1\r\n"));
}

TEST(AdvertPane, ShowsNothingWhenThePageCannotBeHad) {
    OneResponseServer missing(Http("404 Not Found", "<html>nope</html>"));
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost);
    const QString closedUrl = QStringLiteral("http://127.0.0.1:%1/tavi/topad.html").arg(closed.serverPort());
    closed.close();

    QWidget dialog;
    CExplorer_add pane(&dialog);
    const QString addresses[] = {missing.Url(), closedUrl, "file:///etc/hostname", "ftp://127.0.0.1/x",
                                 "::bad::"};
    for (const QString& address : addresses) {
        EXPECT_FALSE(Navigate(pane, address)) << address.toStdString();
        EXPECT_FALSE(pane.HasPage());
        EXPECT_TRUE(pane.View().toPlainText().isEmpty()) << address.toStdString();
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "nothing is reported";
    }
}

TEST(AdvertPane, TheAddressIsConfiguredOrOverridden) {
    unsetenv("TAVI_ADVERT_URL");
    const QString builtIn = CExplorer_add::AdvertAddress();
    EXPECT_TRUE(builtIn.startsWith("http://")) << builtIn.toStdString();
    EXPECT_TRUE(builtIn.endsWith("/tavi/topad.html")) << builtIn.toStdString();

    setenv("TAVI_ADVERT_URL", "ads.example.org/tavi/topad.html", 1);
    EXPECT_EQ(CExplorer_add::AdvertAddress(), "http://ads.example.org/tavi/topad.html");
    setenv("TAVI_ADVERT_URL", "https://ads.example.org/a.html", 1);
    EXPECT_EQ(CExplorer_add::AdvertAddress(), "https://ads.example.org/a.html");
    setenv("TAVI_ADVERT_URL", "", 1);
    EXPECT_EQ(CExplorer_add::AdvertAddress(), builtIn);
    unsetenv("TAVI_ADVERT_URL");
}

} // namespace
