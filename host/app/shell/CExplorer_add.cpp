#include "CExplorer_add.h"

#include <QDesktopServices>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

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

// A view that never reads local files or anything else a page names: the advert is text.
class AdvertView : public QTextBrowser {
public:
    using QTextBrowser::QTextBrowser;
    QVariant loadResource(int, const QUrl&) override { return QVariant(); }
};

} // namespace

QString CExplorer_add::AdvertAddress() {
    const char* overridden = std::getenv("TAVI_ADVERT_URL");
    QString address = QString::fromUtf8(overridden && *overridden ? overridden : kAdvertAddress);
    if (!address.contains(QLatin1String("://"))) address.prepend(QLatin1String("http://"));
    return address;
}

CExplorer_add::CExplorer_add(QWidget* parent)
    : QWidget(parent), m_view(new AdvertView(this)), m_network(new QNetworkAccessManager(this)) {
    setObjectName("1013");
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
    connect(m_network, &QNetworkAccessManager::finished, this, &CExplorer_add::OnFinished);
}

CExplorer_add::~CExplorer_add() = default;

void CExplorer_add::Create(const QRect& rect, const QString& address) {
    setGeometry(rect);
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
    m_view->setHtml(decode(body));
    m_hasPage = true;
    emit navigationFinished(true);
}
