// The editor window CVstDlg with a fixture plug-in that records the opcodes it receives.
#include "CVstDlg.h"
#include "CVstHost.h"
#include "OpcodeLog.h"

#include <QCloseEvent>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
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
        // No side has room: the place that covers the least of the dialog (here a corner of the
        // screen: 191 x 248 of it, where the right side's 756,182 covered 191 x 430).
        {"no room anywhere", QRect(333, 182, 614, 536), {524, 430}, QRect(0, 0, 1280, 900), {0, 0}},
        {"larger than the screen", dialog, {2400, 1200}, screen, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QPoint at = EditorPlacement(c.owner, c.editor, c.screen);
        EXPECT_EQ(at, c.at) << at.x() << "," << at.y();
    }
}

// The least of `row` any place of the frame on the screen covers, found place by place.
long long LeastCoverOnScreen(const QRect& screen, const QSize& frame, const QRect& row) {
    long long least = -1;
    for (int y = screen.top(); y <= std::max(screen.top(), screen.bottom() + 1 - frame.height()); ++y)
        for (int x = screen.left(); x <= std::max(screen.left(), screen.right() + 1 - frame.width()); ++x) {
            const QRect both = QRect(QPoint(x, y), frame).intersected(row);
            const long long area = both.isEmpty() ? 0 : 1LL * both.width() * both.height();
            if (least < 0 || area < least) least = area;
        }
    return least;
}

TEST(EditorWindow, PlacedOffTheStartStopRowAndOnScreen) {
    // The dialog's frame and its Start/Stop row as the desktop shows them; editors' frames as
    // Dragonfly Hall's and LSP's (with a caption), one taller than any free side, one larger than the screen.
    const QSize dialog(616, 716);
    const QRect rowInDialog(20, 652, 172, 26);
    const QRect screens[] = {{0, 0, 1920, 1040}, {0, 0, 1366, 728}, {0, 27, 1280, 997}, {1920, 0, 1024, 768},
                             {0, 0, 2560, 1400}};
    const QSize editors[] = {{922, 373}, {974, 553}, {1300, 700}, {2400, 1300}};
    for (const QRect& screen : screens) {
        const int lefts[] = {screen.left(), screen.center().x() - dialog.width() / 2, screen.right() + 1 - dialog.width()};
        const int tops[] = {screen.top(), screen.center().y() - dialog.height() / 2,
                            screen.bottom() + 1 - dialog.height()};
        for (const QPoint at : {QPoint(lefts[0], tops[0]), QPoint(lefts[1], tops[1]), QPoint(lefts[2], tops[2]),
                                QPoint(lefts[0], tops[2]), QPoint(lefts[2], tops[0])}) {
            const QRect owner(at, dialog);
            const QRect row = rowInDialog.translated(owner.topLeft());
            for (const QSize& editor : editors) {
                SCOPED_TRACE(testing::Message() << "screen " << screen.width() << "x" << screen.height() << " dialog at "
                                                << at.x() << "," << at.y() << ", editor " << editor.width() << "x"
                                                << editor.height());
                const QRect frame(EditorPlacement(owner, editor, screen, row), editor);
                // As much of it on screen as the screen holds, its top-left corner (the caption) always.
                const QRect shown = frame.intersected(screen);
                EXPECT_EQ(shown.topLeft(), frame.topLeft()) << frame.x() << "," << frame.y();
                EXPECT_EQ(shown.size(), editor.boundedTo(screen.size())) << frame.x() << "," << frame.y();
                const QRect over = frame.intersected(row);
                const long long covered = over.isEmpty() ? 0 : 1LL * over.width() * over.height();
                EXPECT_EQ(covered, LeastCoverOnScreen(screen, editor, row)) << frame.x() << "," << frame.y();
            }
        }
    }
}

} // namespace
