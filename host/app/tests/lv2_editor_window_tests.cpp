// LV2 UIs inside Tavi's editor window, on a private Xvfb with Qt's X11 platform: the window
// follows a UI that never asks for a size when its window grows, and x42's pitch corrector
// (fat1) fills the window from a plug-in host process; an external UI shows in a window of its own
// and an editor that cannot open leaves the plain editor with the reason.
#include "CIsolatedHost.h"
#include "CLv2Host.h"
#include "CPlainEditor.h"
#include "CVstDlg.h"
#include "PluginProcess.h"

#include "TopLevelWindow.h"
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
#include <functional>
#include <memory>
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

// An LV2 UI in a window of its own (from a plug-in host process): the editor window stays
// hidden, the UI's window is transient for the dialog and titled as every editor is, and closing
// it closes the editor.
TEST(Lv2InEditorWindow, AnExternalUiShowsInAWindowOfItsOwnAndClosingItClosesTheEditor) {
    QWidget owner;
    CIsolatedHost host;
    ASSERT_TRUE(host.Load(TAVI_LV2_UI_FIXTURE_DIR "/ui_external.lv2")) << host.LoadFailure();
    CVstDlg* dlg = nullptr;
    OpenEditor(host, dlg, &owner);
    ASSERT_NE(dlg, nullptr);
    ASSERT_TRUE(dlg->IsEditorOpen());
    EXPECT_TRUE(dlg->HasOwnWindow());
    EXPECT_EQ(dlg->PlainEditor(), nullptr);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(dlg->windowTitle(), QString::fromUtf8("Fixture ui_external"));
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    using ui::testing::TopLevelWindow;
    TopLevelWindow own;
    for (int k = 0; k < 100 && !own.viewable; ++k) {
        QTest::qWait(20);
        own = TopLevelWindow::Find(c, "Fixture ui_external");
    }
    ASSERT_TRUE(own.viewable);
    EXPECT_EQ(own.transientFor, owner.winId());
    TopLevelWindow::Send(c, own.window, "WM_PROTOCOLS", 0); // the user closes it
    EXPECT_TRUE(QTest::qWaitFor([&] { return !dlg->IsEditorOpen(); }, 3000));
    EXPECT_FALSE(dlg->isVisible());
    xcb_disconnect(c);
    DestroyEditor(dlg);
}

// A plug-in's own editor that cannot be shown gives the plain editor, which says why, titled
// with the plug-in's name.
TEST(Lv2InEditorWindow, AnEditorThatCannotOpenGivesThePlainEditorWithTheReason) {
    const struct {
        const char* kind;
        bool isolated;
        const char* reason;
    } cases[] = {
        {"ui_broken", false, "cannot open its editor: "},
        {"ui_external", false, "runs only in a plug-in host process"},
        {"ui_external_abort", true, "its editor ended the plug-in's process while opening"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        QWidget owner;
        std::unique_ptr<IEffectHost> host;
        if (c.isolated) host = std::make_unique<CIsolatedHost>();
        else host = std::make_unique<CLv2Host>();
        ASSERT_TRUE(host->Load((std::string(TAVI_LV2_UI_FIXTURE_DIR "/") + c.kind + ".lv2").c_str()));
        CVstDlg* dlg = nullptr;
        OpenEditor(*host, dlg, &owner);
        ASSERT_NE(dlg, nullptr);
        EXPECT_FALSE(dlg->IsEditorOpen());
        ASSERT_NE(dlg->PlainEditor(), nullptr);
        EXPECT_TRUE(dlg->PlainEditor()->Note().contains(QString::fromUtf8(c.reason)))
            << dlg->PlainEditor()->Note().toStdString();
        EXPECT_TRUE(dlg->windowTitle().startsWith(QString::fromUtf8("Fixture ") + c.kind))
            << dlg->windowTitle().toStdString();
        EXPECT_TRUE(dlg->isVisible());
        DestroyEditor(dlg);
    }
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
