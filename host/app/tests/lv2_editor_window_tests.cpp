// LV2 UIs inside Tavi's editor window, on a private Xvfb with Qt's X11 platform: the window
// follows a UI that never asks for a size when its window grows, and x42's pitch corrector
// (fat1) fills the window from a plug-in host process.
#include "CIsolatedHost.h"
#include "CLv2Host.h"
#include "CVstDlg.h"
#include "PluginProcess.h"

#include "Xvfb.h"
#include "shell.h"
#include "private_home.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

struct FixtureUiProbe { // the fixture UI's, as lv2_ui_fixture.cpp has it
    int instances = 0, cleanups = 0, idles = 0;
    unsigned long parent = 0, window = 0;
    float values[8] = {};
    int valueEvents = 0;
    int echoes = 0;
    float writeGain = 0.0f;
    bool sendAtom = false;
    bool grow = false;
    int toldWidth = 0, toldHeight = 0;
    int askWidth = 0, askHeight = 0;
};

// Third-party plug-ins run here: their settings in a home of this program's own.
TAVI_PRIVATE_HOME();

namespace {

// The UI's window: the one child of the editor window's native window, and its size.
bool EditorChild(WId parent, QSize& size) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    auto* t = xcb_query_tree_reply(c, xcb_query_tree(c, static_cast<xcb_window_t>(parent)), nullptr);
    const xcb_window_t w = t && t->children_len == 1 ? xcb_query_tree_children(t)[0] : 0;
    free(t);
    if (auto* g = w ? xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr) : nullptr) {
        size = QSize(g->x + g->width, g->y + g->height);
        free(g);
    }
    xcb_disconnect(c);
    return w != 0;
}

TEST(Lv2InEditorWindow, FollowsAUiThatResizesItsOwnWindow) {
    QWidget owner;
    CLv2Host host;
    ASSERT_TRUE(host.Load(TAVI_LV2_UI_HINTS_BUNDLE)) << host.LoadFailure();
    CVstDlg* dlg = nullptr;
    OpenEditor(host, dlg, &owner);
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(dlg->size(), QSize(330, 210)); // the UI's minimum size hint
    void* library = dlopen(TAVI_LV2_UI_HINTS_BUNDLE "/ui_hints_ui.so", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    auto* probe = reinterpret_cast<FixtureUiProbe* (*)()>(dlsym(library, "tavi_fixture_ui_probe"))();
    probe->grow = true;
    for (int k = 0; k < 50 && dlg->size() != QSize(400, 260); ++k) QTest::qWait(20);
    EXPECT_EQ(dlg->size(), QSize(400, 260));
    DestroyEditor(dlg);
    dlclose(library);
}

TEST(Lv2InEditorWindow, PitchCorrectorFromAPluginHostProcess) {
    if (access("/usr/lib/lv2/fat1.lv2", R_OK) != 0) GTEST_SKIP() << "x42-plugins is not installed";
    QWidget owner;
    CIsolatedHost host;
    ASSERT_TRUE(host.Load("http://gareus.org/oss/lv2/fat1")) << host.LoadFailure();
    CVstDlg* dlg = nullptr;
    OpenEditor(host, dlg, &owner);
    ASSERT_NE(dlg, nullptr);
    ASSERT_TRUE(dlg->IsEditorOpen());
    int width = 0, height = 0;
    ASSERT_TRUE(host.EditorSize(width, height));
    QSize child;
    for (int k = 0; k < 100 && (!EditorChild(dlg->winId(), child) || dlg->size() != QSize(width, height)); ++k)
        QTest::qWait(20);
    EXPECT_EQ(dlg->size(), QSize(width, height));
    EXPECT_GE(width, 300);
    EXPECT_LE(child.width(), dlg->width()) << "clipped";
    EXPECT_LE(child.height(), dlg->height()) << "clipped";
    QTest::qWait(500); // the host process's idle calls draw it
    Shell("import -window " + std::to_string(dlg->winId()) + " fat1_in_editor_window.png");
    dlg->close();
    EXPECT_FALSE(dlg->IsEditorOpen());
    EXPECT_FALSE(EditorChild(dlg->winId(), child));
    DestroyEditor(dlg);
}

} // namespace

int main(int argc, char** argv) {
    ui::testing::Xvfb server(120, 10);
    if (!server.Running()) {
        std::fprintf(stderr, "no Xvfb could be started; skipped\n");
        return 0;
    }
    isolation::PluginProcess::SetHelperPath(TAVI_PLUGHOST);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
