#include "CTaviApp.h"

#include "CTaviDlg.h"
#include "app_icon.h"
#include "plugin_manager.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLibraryInfo>
#include <QLocale>
#include <QTimer>
#include <QTranslator>

#include <cstdio>
#include <cstdlib>
#include <cstring>

void CTaviApp::ChoosePlatform(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0 || std::strncmp(argv[i], "-platform=", 10) == 0) return;
    const char* chosen = std::getenv("QT_QPA_PLATFORM");
    if (chosen && *chosen) return;
    const char* display = std::getenv("DISPLAY");
    if (display && *display) setenv("QT_QPA_PLATFORM", "xcb", 1);
}

QTranslator* CTaviApp::LoadQtTranslations() {
    static const QLocale chinese(QLocale::Chinese, QLocale::China);
    auto* qt = new QTranslator(QCoreApplication::instance());
    if (!qt->load(chinese, QStringLiteral("qtbase"), QStringLiteral("_"),
                  QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete qt;
        return nullptr;
    }
    QCoreApplication::installTranslator(qt);
    return qt;
}

int CTaviApp::Run(int argc, char** argv) {
    QElapsedTimer launch;
    launch.start();
    // The plug-in probes run in child processes while Qt and the dialog start.
    BeginStartupScan();
    ChoosePlatform(argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tavi"));
    QApplication::setWindowIcon(TaviIcon());
    LoadQtTranslations();
    // Hidden to the tray the dialog is no window on screen; only its exit sequence ends Tavi.
    QApplication::setQuitOnLastWindowClosed(false);

    CTaviDlg dlg;
    dlg.OnInitDialog();
    dlg.show();
    dlg.raise();
    dlg.activateWindow();

    // TAVI_REPORT_READY=1: one line on stderr once the dialog is on screen (the launch bench);
    // with "exit" Tavi then leaves at once, without the exit sequence.
    if (const char* report = std::getenv("TAVI_REPORT_READY"); report && *report) {
        const bool leave = std::strcmp(report, "exit") == 0;
        QTimer::singleShot(0, &dlg, [&dlg, &launch, leave] {
            std::fprintf(stderr, "tavi: ready %lld ms after launch, of which %d ms fixed splash pause\n",
                         static_cast<long long>(launch.elapsed()), dlg.SplashPauseMs());
            if (leave) QCoreApplication::exit(0);
        });
    }
    return app.exec();
}
