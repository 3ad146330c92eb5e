// The editor window CVstDlg with a fixture plug-in that records the opcodes it receives.
#include "CVstDlg.h"
#include "CVstHost.h"
#include "OpcodeLog.h"

#include <QCloseEvent>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kEditorFixture = TAVI_EDITOR_FIXTURE_DIR "/editor_400x300.so";
const std::string kSmallFixture = TAVI_EDITOR_FIXTURE_DIR "/editor_50x40.so";
const std::string kNoRectFixture = TAVI_EDITOR_FIXTURE_DIR "/editor_norect.so";

// Waits (running the event loop) until at least count idle calls arrived.
bool WaitForIdle(const OpcodeLog& log, int count) {
    return QTest::qWaitFor([&] { return log.Count(effEditIdle) >= count; }, 10000);
}

TEST(EditorWindow, TheTitleTellsThePlugInsDelayAsItChanges) {
    QWidget owner;
    CVstHost host;
    ASSERT_TRUE(host.Load(kEditorFixture.c_str()));
    OpenEditor(host, &owner);
    ASSERT_NE(host.m_pEditor, nullptr);
    EXPECT_EQ(host.m_pEditor->windowTitle(), QString::fromUtf8("editor_400x300")); // the plug-in's name
    host.Effect()->initialDelay = 256; // as a plug-in says it when its settings change
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return host.m_pEditor->windowTitle() == QString::fromUtf8("editor_400x300 — 延迟 5.3 ms（256 个采样）"); },
        3000))
        << host.m_pEditor->windowTitle().toStdString();
    host.Effect()->initialDelay = 0;
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return host.m_pEditor->windowTitle() == QString::fromUtf8("editor_400x300"); }, 3000));
    DestroyEditor(host); // before the host goes
}

TEST(EditorWindow, OpenCloseAndReopenSendTheEditorOpcodesInOrder) {
    QWidget owner;
    CVstHost host;
    ASSERT_TRUE(host.Load(kEditorFixture.c_str()));
    OpcodeLog log(kEditorFixture);
    ASSERT_TRUE(log.Valid());
    log.Clear();

    OpenEditor(host, &owner);
    CVstDlg* first = host.m_pEditor;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(log.Text(), "45 14 13 "); // effGetEffectName for the title, effEditOpen, effEditGetRect
    EXPECT_EQ(first->windowTitle(), QString::fromUtf8("editor_400x300"));
    EXPECT_TRUE(first->isVisible());
    EXPECT_TRUE(first->isWindow());
    EXPECT_EQ(first->parentWidget(), &owner);
    EXPECT_EQ(first->size(), QSize(400, 300)); // the client area is the plug-in's rectangle
    ASSERT_TRUE(WaitForIdle(log, 2));

    // Pressing the button again: the open editor is closed before its window goes away.
    log.Clear();
    OpenEditor(host, &owner);
    ASSERT_NE(host.m_pEditor, nullptr);
    EXPECT_EQ(log.Text().substr(0, 12), "15 45 14 13 ");

    // The caption's close button: effEditClose once, idle calls stop, the object stays.
    CVstDlg* second = host.m_pEditor;
    log.Clear();
    second->close();
    EXPECT_FALSE(second->isVisible());
    EXPECT_EQ(host.m_pEditor, second);
    EXPECT_EQ(log.Text(), "15 ");
    QTest::qWait(100);
    EXPECT_EQ(log.Text(), "15 ");

    // Reopening makes a fresh window; destroying it (Stop, exit) closes the editor first.
    OpenEditor(host, &owner);
    EXPECT_NE(host.m_pEditor, nullptr);
    EXPECT_EQ(log.Text(), "15 45 14 13 ");
    log.Clear();
    DestroyEditor(host);
    EXPECT_EQ(host.m_pEditor, nullptr);
    EXPECT_EQ(log.Text(), "15 ");
}

TEST(EditorWindow, SmallOrMissingRectanglesGiveAtLeast100By100) {
    for (const std::string& path : {kSmallFixture, kNoRectFixture}) {
        SCOPED_TRACE(path);
        CVstHost host;
        ASSERT_TRUE(host.Load(path.c_str()));
        OpenEditor(host, nullptr);
        ASSERT_NE(host.m_pEditor, nullptr);
        EXPECT_EQ(host.m_pEditor->size(), QSize(100, 100));
        DestroyEditor(host);
    }
}

TEST(EditorWindow, AnEditorLargerThanTheScreenGetsAWindowTheScreenHolds) {
    const std::string giant = TAVI_EDITOR_FIXTURE_DIR "/editor_32000x32000.so";
    CVstHost host;
    ASSERT_TRUE(host.Load(giant.c_str()));
    OpenEditor(host, nullptr);
    ASSERT_NE(host.m_pEditor, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host.m_pEditor));
    QCoreApplication::processEvents();
    const QSize screen = host.m_pEditor->screen()->availableGeometry().size();
    EXPECT_LT(host.m_pEditor->width(), screen.width());
    EXPECT_LT(host.m_pEditor->height(), screen.height());
    EXPECT_GT(host.m_pEditor->width(), screen.width() / 2) << "as much of the editor as the screen shows";
    DestroyEditor(host);
}

TEST(EditorWindow, TheWindowSizeIsThePlugInsWithinTheScreen) {
    struct Case {
        QSize wanted, screen, window;
    } cases[] = {
        {{400, 300}, {1920, 1080}, {400, 300}},
        {{50, 40}, {1920, 1080}, {100, 100}},
        {{32000, 32000}, {1920, 1080}, {1856, 1016}},
        {{1900, 200}, {1366, 768}, {1302, 200}},
        {{400, 300}, {120, 90}, {100, 100}}, // a tiny screen: the least size still
    };
    for (const Case& c : cases)
        EXPECT_EQ(EditorWindowSize(c.wanted, c.screen), c.window) << c.wanted.width() << "x" << c.wanted.height();
}

TEST(EditorWindow, NothingOpensWithoutAPluginAndAPluginWithoutAnEditorGetsThePlainOne) {
    CVstHost empty;
    OpenEditor(empty, nullptr);
    EXPECT_EQ(empty.m_pEditor, nullptr);

    CVstHost host;
    ASSERT_TRUE(host.Load(TAVI_VST_FIXTURE_DIR "/gain.so")); // no effFlagsHasEditor
    OpenEditor(host, nullptr);
    ASSERT_NE(host.m_pEditor, nullptr);
    EXPECT_NE(host.m_pEditor->PlainEditor(), nullptr);
    EXPECT_FALSE(host.m_pEditor->IsEditorOpen()); // no editor opcodes went to the plug-in
    DestroyEditor(host);

    CVstHost withEditor;
    ASSERT_TRUE(withEditor.Load(kEditorFixture.c_str()));
    OpenEditor(withEditor, nullptr);
    ASSERT_NE(withEditor.m_pEditor, nullptr);
    EXPECT_EQ(withEditor.m_pEditor->PlainEditor(), nullptr);
    DestroyEditor(withEditor);
}

TEST(EditorWindow, PlacedBesideItsOwnerWhereTheScreenHasRoom) {
    const QRect screen(0, 0, 1920, 1040);
    const QRect dialog(600, 200, 614, 536);
    struct Case {
        const char* what;
        QRect owner;
        QSize editor;
        QRect screen;
        QPoint at;
    };
    const Case cases[] = {
        {"room on the right", dialog, {524, 430}, screen, {1222, 200}},
        {"right edge: on the left", QRect(1300, 200, 614, 536), {524, 430}, screen, {768, 200}},
        {"too wide for either side: below", QRect(400, 100, 614, 536), {922, 370}, screen, {400, 644}},
        {"only above has room", QRect(400, 600, 614, 436), {922, 370}, screen, {400, 222}},
        {"kept inside the screen", QRect(1300, 700, 614, 336), {524, 430}, screen, {768, 610}},
        {"a second screen", QRect(2000, 100, 614, 536), {524, 430}, QRect(1920, 0, 1280, 1024), {2622, 100}},
        // No side has room: the place that covers the least of the dialog (here the right).
        {"no room anywhere", QRect(333, 182, 614, 536), {524, 430}, QRect(0, 0, 1280, 900), {756, 182}},
        {"larger than the screen", dialog, {2400, 1200}, screen, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QPoint at = EditorPlacement(c.owner, c.editor, c.screen);
        EXPECT_EQ(at, c.at) << at.x() << "," << at.y();
    }
}

} // namespace
