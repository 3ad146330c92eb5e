// Runs the desktop program's tests in-process on Qt's offscreen platform.
#include "plugin_manager.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // No installed LV2 plug-in joins the lists; a test that wants some points LV2_PATH at them.
    setenv("LV2_PATH", "", 1);
    // Nothing is cached in the user's own folders.
    setenv("XDG_CACHE_HOME", (testing::TempDir() + "tavi-test-cache").c_str(), 1);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // A catalogue still reading stops here, as the program's own quit does: at exit its thread
    // would outlive what it reads.
    EndStartupScan();
    return result;
}
