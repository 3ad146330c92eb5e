// The application: chooses the window system, shows the main dialog and runs until the
// dialog's exit sequence ends the program.
#pragma once

class CTaviApp {
public:
    // Before the QApplication exists: plug-in editors are X11 windows, so on a Wayland desktop
    // Tavi asks for the xcb platform when an X display (XWayland) exists and the user chose
    // nothing else (QT_QPA_PLATFORM, -platform).
    static void ChoosePlatform(int argc, char** argv);

    int Run(int argc, char** argv);
};
