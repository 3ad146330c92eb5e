// Test entry for the plug-in manager and the option tree: one QApplication on Qt's offscreen
// platform for all tests, and the probe helper of this build.
#include "plugin_manager.h"
#include "plugin_probe.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // No installed LV2 plug-in joins the lists; a test that wants some points LV2_PATH at them.
    setenv("LV2_PATH", "", 1);
    // Nothing is cached in the user's own folders.
    setenv("XDG_CACHE_HOME", (testing::TempDir() + "tavi-test-cache").c_str(), 1);
    QApplication app(argc, argv);
    probe::SetHelperPath(TAVI_PROBE_HELPER);
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // A catalogue still reading stops here, as the program's own quit does: at exit its thread
    // would outlive what it reads.
    EndStartupScan();
    return result;
}
