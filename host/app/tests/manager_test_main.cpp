// Test entry for the plug-in manager, tray, skins and advert pane: one QApplication on Qt's
// offscreen platform for all tests.
#include "PluginProbe.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    probe::SetHelperPath(TAVI_PROBE_HELPER);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
