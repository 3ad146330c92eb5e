#include "CExplorer_add.h"

#include <QDesktopServices>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSet>
#include <QTextDocument>
#include <QStringDecoder>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>

namespace {

// The maker's site: a reserved example domain, so no stranger's server is asked until the
// real host is configured here (or given in TAVI_ADVERT_URL).
constexpr const char* kAdvertAddress = "www.lumo-audio.example/tavi/topad.html";
constexpr qint64 kMaxPageSize = 512 * 1024;
constexpr int kTransferTimeoutMs = 15000;

bool IsWebUrl(const QUrl& url) {
    return url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

bool SameOrigin(const QUrl& a, const QUrl& b) {
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(a.scheme() == QLatin1String("https") ? 443 : 80) ==
               b.port(b.scheme() == QLatin1String("https") ? 443 : 80);
}

// Qt's rich-text layout of tables within tables takes time that doubles with each level (a page
// of 640 bytes with tables 20 deep held the dialog for more than 30 s), and it runs on the
// user-interface thread. An advert needs neither deep nesting nor thousands of elements: a page
// beyond these bounds is not shown.
constexpr int kMaxTableDepth = 6;
constexpr int kMaxElements = 4000;

bool WithinLayoutBounds(const QString& html) {
    int tables = 0, elements = 0;
    const qsizetype n = html.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (html[i] != u'<' || i + 1 >= n) continue;
        if (html[i + 1] == u'!') { // a comment or a declaration: no element
            const qsizetype end = html.indexOf(html.mid(i, 4) == QLatin1String("<!--") ? QLatin1String("-->")
                                                                                    : QLatin1String(">"),
                                               i + 2);
            if (end < 0) break;
            i = end;
            continue;
        }
        const bool closing = html[i + 1] == u'/';
        const qsizetype name = i + (closing ? 2 : 1);
        if (html.mid(name, 5).compare(QLatin1String("table"), Qt::CaseInsensitive) == 0 &&
            (name + 5 >= n || !html[name + 5].isLetterOrNumber())) {
            tables = closing ? std::max(0, tables - 1) : tables + 1;
            if (tables > kMaxTableDepth) return false;
        }
        if (!closing && name < n && html[name].isLetter() && ++elements > kMaxElements) return false;
    }
    return true;
}

} // namespace

// The page's document. Left to itself a document reads whatever a page names from the local
// disk when its view has nothing (file:///..., /an/absolute/path, even /dev/zero, read to the
// end on the user-interface thread). Here a picture or style sheet comes only over http(s)
// from the page's own origin, fetched in the background with a size cap, and appears when it
// has arrived; anything else stays empty.
class CExplorer_add::AdvertDocument : public QTextDocument {
public:
    AdvertDocument(QObject* parent, QNetworkAccessManager* network) : QTextDocument(parent), m_network(network) {}

    // A new page: resources of the last one are not fetched for it.
    void SetPage(const QUrl& page) {
        m_page = page;
        ++m_generation;
        m_requested.clear();
    }

protected:
    QVariant loadResource(int type, const QUrl& name) override {
        // A picture left empty would be read from the disk by name after all (the image
        // handler's own fallback): an empty transparent one stands in until the real one arrives.
        const QVariant nothing = type == QTextDocument::ImageResource ? QVariant(Placeholder()) : QVariant();
        if (type != QTextDocument::ImageResource && type != QTextDocument::StyleSheetResource) return nothing;
        const QUrl url = m_page.resolved(name);
        if (!IsWebUrl(url) || !SameOrigin(url, m_page) || m_requested.size() >= kMaxResources ||
            m_requested.contains(url))
            return nothing;
        m_requested.insert(url);
        QNetworkRequest request(url);
        request.setTransferTimeout(kTransferTimeoutMs);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
        QNetworkReply* reply = m_network->get(request);
        connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
            if (received > kMaxResourceSize) reply->abort();
        });
        const int generation = m_generation;
        connect(reply, &QNetworkReply::finished, this, [this, reply, type, name, generation] {
            reply->deleteLater();
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (generation != m_generation || reply->error() != QNetworkReply::NoError || status < 200 ||
                status >= 300)
                return;
            const QByteArray data = reply->read(kMaxResourceSize + 1);
            if (data.size() > kMaxResourceSize) return;
            addResource(type, name, data);
            markContentsDirty(0, characterCount()); // laid out again with the picture in place
        });
        return nothing;
    }

    static const QImage& Placeholder() {
        static const QImage image = [] {
            QImage transparent(1, 1, QImage::Format_ARGB32);
            transparent.fill(Qt::transparent);
            return transparent;
        }();
        return image;
    }

private:
    static constexpr qint64 kMaxResourceSize = 1024 * 1024;
    static constexpr qsizetype kMaxResources = 32;
    QNetworkAccessManager* m_network;
    QUrl m_page;
    int m_generation = 0;
    QSet<QUrl> m_requested;
};

QString CExplorer_add::AdvertAddress() {
    const char* overridden = std::getenv("TAVI_ADVERT_URL");
    QString address = QString::fromUtf8(overridden && *overridden ? overridden : kAdvertAddress);
    // Over https: a page sent in the clear could be swapped by anyone on the network path.
    if (!address.contains(QLatin1String("://"))) address.prepend(QLatin1String("https://"));
    return address;
}

CExplorer_add::CExplorer_add(QWidget* parent)
    : QWidget(parent), m_view(new QTextBrowser(this)), m_network(new QNetworkAccessManager(this)),
      m_document(new AdvertDocument(m_view, m_network)) {
    setObjectName("1013");
    m_view->setDocument(m_document);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    m_view->setFrameShape(QFrame::NoFrame);
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Until a page arrives the pane is see-through: nothing to show is shown as nothing.
    m_view->viewport()->setAutoFillBackground(false);
    m_view->setStyleSheet(QStringLiteral("QTextBrowser { background: transparent; }"));
    // Links leave the pane for the desktop's browser, and only web links.
    m_view->setOpenLinks(false);
    connect(m_view, &QTextBrowser::anchorClicked, this, [](const QUrl& url) {
        if (IsWebUrl(url)) QDesktopServices::openUrl(url);
    });
}

CExplorer_add::~CExplorer_add() = default;

QString CExplorer_add::BuiltInPage() {
    // No colours of its own: the text takes the skin's.
    return QStringLiteral("<p style='margin: 6px 12px 0 12px'><b style='font-size: large'>Tavi %1</b>"
                          "&nbsp;&nbsp;Lumo Miravox VST Host</p>"
                          "<p style='margin: 6px 12px 0 24px; line-height: 130%'>"
                          "1. 在“音频设备”中选择接着麦克风的声卡。<br>"
                          "2. 选“直通”，或选“VST音效”并在下面的列表中选一个插件和它的音效。<br>"
                          "3. 按“开始输出”。“插件设置”打开插件的编辑器，“效果音量”调节效果的音量。</p>")
        .arg(QStringLiteral(TAVI_VERSION));
}

void CExplorer_add::Create(const QRect& rect, const QString& address) {
    setGeometry(rect);
    m_view->setHtml(BuiltInPage());
    show();
    Navigate(address);
}

void CExplorer_add::Navigate(const QString& address) {
    const QUrl url(address);
    if (!IsWebUrl(url)) {
        emit navigationFinished(false);
        return;
    }
    QNetworkRequest request(url);
    request.setTransferTimeout(kTransferTimeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = m_network->get(request);
    // A page far larger than an advert is abandoned rather than held in memory.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > kMaxPageSize) reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { OnFinished(reply); });
}

void CExplorer_add::OnFinished(QNetworkReply* reply) {
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status < 200 || status >= 300) {
        emit navigationFinished(false);
        return;
    }
    const QByteArray body = reply->read(kMaxPageSize + 1);
    if (body.size() > kMaxPageSize) {
        emit navigationFinished(false);
        return;
    }
    // The page's own charset declaration decides; UTF-8 otherwise.
    QStringDecoder decode = QStringDecoder::decoderForHtml(body);
    if (!decode.isValid()) decode = QStringDecoder(QStringDecoder::Utf8);
    const QString html = decode(body);
    if (!WithinLayoutBounds(html)) {
        emit navigationFinished(false);
        return;
    }
    m_document->SetPage(reply->url()); // where the page came from, after any redirect
    m_view->setHtml(html);
    m_hasPage = true;
    emit navigationFinished(true);
}
