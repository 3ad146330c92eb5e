#include "CTaviApp.h"

#include "CTaviDlg.h"
#include "app_icon.h"
#include "places.h"
#include "profile_ini.h"
#include "session_end.h"
#include "plugin_manager.h"
#include "single_instance.h"

#include <QApplication>
#include <QDateTime>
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

namespace {

const char kUsage[] =
    "usage: tavi [Qt options, e.g. -platform xcb]\n"
    "Tavi, live voice effects for karaoke: the microphone through VST 2 or LV2 effect plug-ins to the\n"
    "speakers, in one window. Settings are kept in Config.ini (see the README for where).\n"
    "\n"
    "Environment:\n"
    "  LXVST_PATH, LV2_PATH  more folders to scan for VST 2 and LV2 plug-ins (colon-separated)\n"
    "  TAVI_KS_DRIVERS       sound drivers to use, in order (pipewire,jack,alsa,sim)\n"
    "  TAVI_SIM_DEVICES      a file describing simulated devices (the sim driver)\n"
    "  TAVI_ADVERT_URL       the address of the advert pane\n"
    "  TAVI_TRACE            trace level of the device layer (1 to 6)\n"
    "\n"
    "tavictl is the same without a window; tavictl --help says more.\n";

// The "Vst" keys of Config.ini's chain.
std::vector<std::string> ConfiguredPlugins() {
    std::vector<std::string> keys;
    const std::string path = profile::ConfigPath();
    for (int n = 1; n <= 16; ++n) {
        const std::string key = n == 1 ? "Vst" : "Vst" + std::to_string(n);
        std::string value = profile::GetString("Plugins", key.c_str(), "", path);
        if (!value.empty()) keys.push_back(std::move(value));
    }
    return keys;
}

} // namespace

// True when the command line asks only for help or the version (answered, nothing started).
bool CTaviApp::Answered(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::fputs(kUsage, stdout);
            return true;
        }
        if (!std::strcmp(argv[i], "--version")) {
            std::printf("tavi %s\n", TAVI_VERSION);
            return true;
        }
    }
    return false;
}

int CTaviApp::Run(int argc, char** argv) {
    if (Answered(argc, argv)) return 0;
    QElapsedTimer launch;
    launch.start();
    const QString instanceSocket =
        SingleInstance::SocketFor(QString::fromStdString(places::Current().configFile));
    if (SingleInstance::AskRunningToShow(instanceSocket)) {
        std::fprintf(stderr, "tavi: Tavi is already running with these settings; its window was shown\n");
        return 0;
    }
    // The plug-in probes run in child processes while Qt and the dialog start; the catalogue
    // reads the plug-ins Config.ini names first.
    BeginStartupScan(ConfiguredPlugins());
    ChoosePlatform(argc, argv);
    QApplication app(argc, argv);
    sessionend::Catch();
    QApplication::setApplicationName(QStringLiteral("Tavi"));
    QApplication::setWindowIcon(TaviIcon());
    LoadQtTranslations();
    // Hidden to the tray the dialog is no window on screen; only its exit sequence ends Tavi.
    QApplication::setQuitOnLastWindowClosed(false);

    CTaviDlg dlg;
    SingleInstance instance;
    instance.Listen(instanceSocket, [&dlg] {
        dlg.showNormal();
        dlg.raise();
        dlg.activateWindow();
    });
    dlg.OnInitDialog();
    sessionend::Watch(
        app, [&dlg] { dlg.SaveAll(); },
        [&dlg] {
            dlg.SaveForSessionEnd();
            QCoreApplication::exit(0);
        });
    dlg.show();
    dlg.raise();
    dlg.activateWindow();

    // TAVI_REPORT_READY=1: one line on stderr once the dialog is on screen, with the wall-clock
    // moment, so that the launch bench times it from exec;
    // with "exit" Tavi then leaves at once, without the exit sequence.
    if (const char* report = std::getenv("TAVI_REPORT_READY"); report && *report) {
        const bool leave = std::strcmp(report, "exit") == 0;
        QTimer::singleShot(0, &dlg, [&dlg, &launch, leave] {
            std::fprintf(stderr, "tavi: ready %lld ms after launch, of which %d ms fixed splash pause; shown at %lld ms\n",
                         static_cast<long long>(launch.elapsed()), dlg.SplashPauseMs(),
                         static_cast<long long>(QDateTime::currentMSecsSinceEpoch()));
            if (leave) QCoreApplication::exit(0);
        });
    }
    const int status = app.exec();
    EndStartupScan(); // a catalogue still reading stops before its next description
    return status;
}
