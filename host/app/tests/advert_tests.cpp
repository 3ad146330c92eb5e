// The advert pane against a small local web server: a page shows, anything else shows nothing
// and nothing is reported.
#include "CExplorer_add.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextBrowser>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

namespace {

// Answers every request with one fixed HTTP response.
class OneResponseServer {
public:
    // Listens on a free localhost port. A request is answered once its header block, ending in
    // "\r\n\r\n", has arrived. The socket then closes and deletes itself on disconnect. m_request
    // is shared by every connection, so it holds everything received.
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
    // The default path is the one the first test expects to see in the request line.
    QString Url(const char* path = "/tavi/topad.html") const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(QLatin1String(path));
    }
    QByteArray Request() const { return m_request; }

private:
    QTcpServer m_server;
    QByteArray m_response;
    QByteArray m_request;
};

// Content-Length is counted from the body, so "<html>nope</html>" gives "Content-Length: 17".
// "Connection: close" keeps the client from waiting for a reused connection.
QByteArray Http(const char* status, const QByteArray& body, const char* type = "text/html; charset=utf-8") {
    return QByteArray("HTTP/1.1 ") + status + "\r\nContent-Type: " + type +
           "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// Answers by path; a path it does not know is never answered (a server that stalls).
class PathServer {
public:
    // Each connection gets its own request buffer, held by shared_ptr inside its lambda. Every
    // path is recorded, even one without an answer, and for such a path the socket simply stays
    // open.
    explicit PathServer(std::map<QByteArray, QByteArray> responses) : m_responses(std::move(responses)) {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                auto request = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request] {
                    *request += socket->readAll();
                    if (!request->contains("\r\n\r\n")) return;
                    // The path is the second space-separated token of the request line, so "GET
                    // /tavi/pic.png HTTP/1.1" gives "/tavi/pic.png". value(1) gives an empty array
                    // when the line has no such token.
                    const QByteArray path = request->split(' ').value(1);
                    m_paths.push_back(path);
                    auto found = m_responses.find(path);
                    if (found == m_responses.end()) return;
                    socket->write(found->second);
                    socket->disconnectFromHost();
                });
            }
        });
    }
    QString Url(const char* path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(QLatin1String(path));
    }
    const std::vector<QByteArray>& Paths() const { return m_paths; }

private:
    QTcpServer m_server;
    std::map<QByteArray, QByteArray> m_responses;
    std::vector<QByteArray> m_paths;
};

// Encodes a size × size red PNG in memory. Width 8 marks a picture that was served, as opposed to
// the 5-pixel local file.
QByteArray Png(int size) {
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The spy exists before Navigate is called, so a signal emitted during the call is still caught.
// The wait happens only if nothing has arrived yet, and it gives up after 20 seconds. The result
// is the signal's first argument.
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
    // Confirms that the pane asked for exactly the given path over HTTP/1.1.
    EXPECT_TRUE(server.Request().startsWith("GET /tavi/topad.html HTTP/1.1\r\n"));
}

TEST(AdvertPane, TheBuiltInPageShowsUntilThePageArrivesAndWhenItCannotBeHad) {
    OneResponseServer missing(Http("404 Not Found", "<html>nope</html>"));
    // A port that was listened on and then closed gives an address that refuses connections.
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost);
    const QString closedUrl = QStringLiteral("http://127.0.0.1:%1/tavi/topad.html").arg(closed.serverPort());
    closed.close();
    // With no responses configured, every request stalls. This keeps the built-in page in place
    // for the checks that follow.
    PathServer stalled({});
    OneResponseServer page(Http("200 OK", "<html><body><b>卡拉OK 今晚八点</b></body></html>"));

    // Tavi's place for the pane: 349 x 56 dialog units.
    QWidget dialog;
    dialog.resize(614, 536);
    CExplorer_add pane(&dialog);
    pane.Create(QRect(0, 0, 611, 119), stalled.Url("/tavi/topad.html"));
    dialog.show();
    auto builtIn = [&] {
        const QString text = pane.View().toPlainText();
        return text.contains(QStringLiteral("Tavi " TAVI_VERSION)) &&
               text.contains(QString::fromUtf8("音频设备")) && text.contains(QString::fromUtf8("开始输出"));
    };
    EXPECT_TRUE(builtIn()) << pane.View().toPlainText().toStdString();
    EXPECT_FALSE(pane.HasPage());
    // Drawn, and whole: no line is cut off at the pane's bottom or right.
    const QImage picture = pane.grab().toImage();
    // More than 8 distinct colours shows that text was actually painted, not just a plain
    // background.
    QSet<QRgb> colours;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) colours.insert(picture.pixel(x, y));
    EXPECT_GT(colours.size(), 8);
    // The document's laid-out size must fit inside the pane; otherwise some line would be clipped.
    const QSizeF used = pane.View().document()->size();
    EXPECT_LE(used.height(), pane.height());
    EXPECT_LE(used.width(), pane.width());

    // Each address fails in a different way: a 404 status, a refused connection, the non-web
    // schemes file and ftp, and text that is not a URL.
    const QString addresses[] = {missing.Url(), closedUrl, "file:///etc/hostname", "ftp://127.0.0.1/x",
                                 "::bad::"};
    for (const QString& address : addresses) {
        EXPECT_FALSE(Navigate(pane, address)) << address.toStdString();
        EXPECT_FALSE(pane.HasPage());
        EXPECT_TRUE(builtIn()) << address.toStdString();
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "nothing is reported";
    }
    // After all those failures, a good page must still replace the built-in one.
    ASSERT_TRUE(Navigate(pane, page.Url()));
    EXPECT_TRUE(pane.HasPage());
    EXPECT_FALSE(builtIn());
    EXPECT_TRUE(pane.View().toPlainText().contains(QString::fromUtf8("卡拉OK 今晚八点")));
}

TEST(AdvertPane, ResourcesComeOnlyOverTheWebFromThePagesOwnOrigin) {
    QTemporaryDir local;
    const QString localPicture = local.filePath("local.png");
    ASSERT_TRUE(QImage(5, 5, QImage::Format_RGB32).save(localPicture));
    PathServer other({{"/pic.png", Http("200 OK", Png(8), "image/png")}});
    // A 3 MiB body, which the pane is expected to give up on rather than show.
    const QByteArray huge(3 * 1024 * 1024, 'x');
    // The page refers to six pictures. pic.png is relative and resolves to /tavi/pic.png. Next
    // come a file URL, a bare absolute path, a picture on another server, huge.png, and slow.png,
    // which the server never answers.
    const QByteArray page = "<html><body>Tonight"
                            "<img src=\"pic.png\"><img src=\"file://" + localPicture.toUtf8() + "\">"
                            "<img src=\"" + localPicture.toUtf8() + "\"><img src=\"" +
                            other.Url("/pic.png").toUtf8() + "\"><img src=\"huge.png\"><img src=\"slow.png\">"
                            "</body></html>";
    PathServer server({{"/tavi/topad.html", Http("200 OK", page)},
                       {"/tavi/pic.png", Http("200 OK", Png(8), "image/png")},
                       {"/tavi/huge.png", Http("200 OK", huge, "image/png")}});

    QWidget dialog;
    dialog.resize(600, 400);
    auto* pane = new CExplorer_add(&dialog);
    QSignalSpy finished(pane, &CExplorer_add::navigationFinished);
    pane->Create(QRect(0, 0, 580, 90), server.Url("/tavi/topad.html"));
    ASSERT_TRUE(finished.wait(20000));
    ASSERT_TRUE(finished.first().first().toBool());
    dialog.show();
    QTextDocument* document = pane->View().document();
    // The picture the document holds under name: the served one is 8 pixels wide, the local one
    // 5; a picture not had is empty (a transparent pixel stands in, so the layout never turns
    // to the disk for it).
    auto width = [&](const QString& name) {
        const QVariant v = document->resource(QTextDocument::ImageResource, QUrl(name));
        // The resource may come back as a QImage or as raw bytes; either way it is reduced to a
        // width. An image that cannot be decoded has width 0.
        return (v.userType() == QMetaType::QImage ? v.value<QImage>() : QImage::fromData(v.toByteArray())).width();
    };
    // Asked for as the layout asks; the user interface stays free while the stalled picture
    // waits, and the own-origin one arrives.
    for (const QString& name : {QString("pic.png"), QString("huge.png"), QString("slow.png"), localPicture,
                                "file://" + localPicture, other.Url("/pic.png")})
        EXPECT_LE(width(name), 1) << name.toStdString() << ": nothing before it arrives";
    EXPECT_TRUE(QTest::qWaitFor([&] { return width("pic.png") == 8; }, 20000));
    const auto& paths = server.Paths();
    // At least five paths are expected: the page plus the four picture requests checked below.
    // Among them is the local file's path, arriving as a request path on the page's own server.
    EXPECT_TRUE(QTest::qWaitFor([&] { return paths.size() >= 5; }, 20000));
    for (const QByteArray& path : {QByteArray("/tavi/pic.png"), localPicture.toUtf8(),
                                   QByteArray("/tavi/huge.png"), QByteArray("/tavi/slow.png")})
        EXPECT_NE(std::find(paths.begin(), paths.end(), path), paths.end()) << path.constData();
    QTest::qWait(1000); // for the huge picture to be given up
    EXPECT_LE(width("huge.png"), 1) << "larger than any advert picture";
    EXPECT_LE(width("file://" + localPicture), 1) << "a local file";
    EXPECT_LE(width(localPicture), 1) << "an absolute path names the page's server, not the disk";
    // grab() forces a full layout and paint, which is when missing pictures would be looked up.
    pane->View().grab(); // a layout with every picture in place turns to the disk for none
    EXPECT_LE(width(localPicture), 1);
    EXPECT_LE(width("file://" + localPicture), 1);
    EXPECT_TRUE(other.Paths().empty()) << "another origin";
}

// A page whose layout would hold the dialog (tables nested deep, endless elements) is not shown;
// an ordinary page with a table or two is.
TEST(AdvertPane, APageBeyondTheLayoutBoundsIsNotShown) {
    // nested(2) gives
    // "<html><body><table><tr><td><table><tr><td>x</td></tr></table></td></tr></table></body></html>".
    auto nested = [](int depth) {
        QByteArray page = "<html><body>";
        for (int i = 0; i < depth; ++i) page += "<table><tr><td>";
        page += "x";
        for (int i = 0; i < depth; ++i) page += "</td></tr></table>";
        return page + "</body></html>";
    };
    QByteArray many = "<html><body>";
    for (int i = 0; i < 5000; ++i) many += "<b>a</b>";
    many += "</body></html>";
    // Per the expectations, depth 6 is shown and depth 20 is not. Capital tags count the same as
    // lower-case ones. Stray closing tags and tables inside a comment do not make a page deeper.
    struct Case {
        const char* what;
        QByteArray page;
        bool shown;
    } cases[] = {
        {"two tables deep, in capitals", "<HTML><TABLE><TR><TD><table><tr><td>x</td></tr></table></TD></TR></TABLE>", true},
        {"six deep", nested(6), true},
        {"twenty deep", nested(20), false},
        {"closings that never open", "<html></table></table></table>" + nested(6).mid(6), true},
        {"a comment holding tables", "<html><!-- " + nested(20) + " --><b>x</b></html>", true},
        {"5000 elements", many, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OneResponseServer server(Http("200 OK", c.page));
        QWidget dialog;
        CExplorer_add pane(&dialog);
        // An empty address means the pane loads nothing until the explicit Navigate.
        pane.Create(QRect(0, 0, 580, 90), QString());
        EXPECT_EQ(Navigate(pane, server.Url()), c.shown);
        EXPECT_EQ(pane.HasPage(), c.shown);
        if (!c.shown) {
            // A rejected page leaves the built-in page, which is recognised by a word it contains.
            EXPECT_TRUE(pane.View().toPlainText().contains(QStringLiteral("Tavi")));
        }
    }
}

TEST(AdvertPane, TheAddressIsConfiguredOrOverridden) {
    unsetenv("TAVI_ADVERT_URL");
    const QString builtIn = CExplorer_add::AdvertAddress();
    EXPECT_TRUE(builtIn.startsWith("https://")) << builtIn.toStdString();
    EXPECT_TRUE(builtIn.endsWith("/tavi/topad.html")) << builtIn.toStdString();

    setenv("TAVI_ADVERT_URL", "ads.example.org/tavi/topad.html", 1);
    EXPECT_EQ(CExplorer_add::AdvertAddress(), "https://ads.example.org/tavi/topad.html");
    setenv("TAVI_ADVERT_URL", "https://ads.example.org/a.html", 1);
    EXPECT_EQ(CExplorer_add::AdvertAddress(), "https://ads.example.org/a.html");
    setenv("TAVI_ADVERT_URL", "", 1);
    EXPECT_EQ(CExplorer_add::AdvertAddress(), builtIn);
    unsetenv("TAVI_ADVERT_URL");
}

} // namespace
