// The advert pane at the top of the dialog (control 1013's place): a small view showing one
// web page, fetched without blocking the user-interface thread. Until the page has arrived, and
// when it cannot be fetched (nothing is reported then), a built-in page says what the program
// is and how to start. What the page names (pictures, style sheets) comes only
// over http(s) from the page's own origin, in the background and size-capped; never a local file.
#pragma once

#include <QWidget>

class QNetworkAccessManager;
class QNetworkReply;
class QTextBrowser;

class CExplorer_add : public QWidget {
    Q_OBJECT
public:
    // The configured page (a host name of the program's web site, "/tavi/topad.html");
    // TAVI_ADVERT_URL overrides it. An address without a scheme gets "https://".
    static QString AdvertAddress();

    explicit CExplorer_add(QWidget* parent);
    ~CExplorer_add() override;

    // Creates the pane as a visible child at rect (dialog client coordinates) and navigates
    // to address. Only http and https addresses are fetched; anything else shows nothing.
    void Create(const QRect& rect, const QString& address = AdvertAddress());
    void Navigate(const QString& address);

    QTextBrowser& View() { return *m_view; }
    // Whether a fetched page is shown (else the built-in one).
    bool HasPage() const { return m_hasPage; }
    // The program's name and version and three lines on how to start.
    static QString BuiltInPage();

signals:
    // A fetch ended (shown or not); tests wait for it.
    void navigationFinished(bool shown);

private:
    class AdvertDocument;
    void OnFinished(QNetworkReply* reply);

    QTextBrowser* m_view;
    QNetworkAccessManager* m_network;
    AdvertDocument* m_document;
    bool m_hasPage = false;
};
