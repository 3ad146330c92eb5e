// The application: chooses the window system, shows the main dialog and runs until the
// dialog's exit sequence ends the program.
#pragma once

class QTranslator;

class CTaviApp {
public:
    // Before the QApplication exists: plug-in editors are X11 windows, so on a Wayland desktop
    // Tavi asks for the xcb platform when an X display (XWayland) exists and the user chose
    // nothing else (QT_QPA_PLATFORM, -platform).
    static void ChoosePlatform(int argc, char** argv);

    // Qt's own texts (file dialog, message-box buttons) in the program's language, Chinese,
    // whatever the desktop's locale. After the QApplication exists, which owns the returned
    // translator; null when Qt's translation files are not installed (they stay English).
    static QTranslator* LoadQtTranslations();

    // --help and --version print their answer and return true; anything else starts Tavi.
    static bool Answered(int argc, char** argv);

    int Run(int argc, char** argv);
};
