// Kessa's own editor inside Tavi's editor window, on a private Xvfb with Qt's X11 platform:
// the window takes Kessa's size, the editor fills it, a mouse drag on a knob changes the
// parameter, and closing and reopening the window leaves nothing behind.
#include "CVstDlg.h"
#include "CVstHost.h"

#include "Xvfb.h"
#include "shell.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

// Kessa's window: the one child of the editor window's native window.
xcb_window_t EditorChild(WId parent) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    auto* t = xcb_query_tree_reply(c, xcb_query_tree(c, static_cast<xcb_window_t>(parent)), nullptr);
    xcb_window_t w = t && t->children_len == 1 ? xcb_query_tree_children(t)[0] : 0;
    free(t);
    xcb_disconnect(c);
    return w;
}

TEST(KessaInEditorWindow, SizedFilledAndDrivenWithTheMouse) {
    QWidget owner;
    CVstHost host;
    ASSERT_TRUE(host.Load(KESSA_PLUGIN));
    ASSERT_TRUE(host.Effect()->flags & effFlagsHasEditor);
    OpenEditor(host, &owner);
    CVstDlg* dlg = host.m_pEditor;
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(dlg->size(), QSize(522, 404));
    QTest::qWait(200); // idle calls paint the editor
    const xcb_window_t child = EditorChild(dlg->winId());
    ASSERT_NE(child, 0u);

    const float before = host.Effect()->getParameter(host.Effect(), 5); // room size
    const std::string win = std::to_string(child);
    Shell("xdotool mousemove --window " + win + " 350 177 mousedown 1");
    QTest::qWait(100);
    for (int i = 0; i < 4; ++i) {
        Shell("xdotool mousemove_relative -- 0 -5");
        QTest::qWait(100);
    }
    Shell("xdotool mouseup 1");
    QTest::qWait(100);
    const float after = host.Effect()->getParameter(host.Effect(), 5);
    EXPECT_NEAR(after - before, 0.02f, 0.0051f); // 20 px: 4 steps of 1/200, give or take one
    Shell("import -window " + std::to_string(dlg->winId()) + " kessa_in_editor_window.png");

    // Closed with its caption button, reopened, destroyed: Kessa's window goes each time.
    dlg->close();
    EXPECT_FALSE(dlg->IsEditorOpen());
    EXPECT_EQ(EditorChild(dlg->winId()), 0u);
    OpenEditor(host, &owner);
    QTest::qWait(100);
    EXPECT_NE(EditorChild(host.m_pEditor->winId()), 0u);
    DestroyEditor(host);
    EXPECT_EQ(host.m_pEditor, nullptr);
}

} // namespace

int main(int argc, char** argv) {
    ui::testing::Xvfb server(120, 10);
    if (!server.Running()) {
        std::fprintf(stderr, "no Xvfb could be started; skipped\n");
        return 0;
    }
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
