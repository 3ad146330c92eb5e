// Editors across processes, on a private X server: the host process opens the plug-in's editor
// inside a window of this process and keeps it alive with its own idle calls; a host process
// that dies with its editor open is reported so the empty window can go; what the user does in
// the editor reaches the plug-in in its process and outlives a restart. LV2 external and Gtk UIs
// run in the host process in a window of their own.
#include "CIsolatedHost.h"
#include "HostWindow.h"
#include "TopLevelWindow.h"
#include "PluginProcess.h"
#include "Xvfb.h"
#include "private_home.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unistd.h>

// Last: Xlib's macros (None, Bool, Status ...) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

// Third-party plug-ins run here: their settings in a home of this program's own.
TAVI_PRIVATE_HOME();

namespace {

using namespace std::chrono_literals;

std::unique_ptr<ui::testing::Xvfb> server;

// A host window of this process on the private server.
class EditorWindow : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!server) server = std::make_unique<ui::testing::Xvfb>(150, 10);
    }
    // Installed: a plug-in file or an LV2 bundle folder.
    void SetUpWindow(const char* installed) {
        isolation::PluginProcess::SetHelperPath(TAVI_PLUGHOST);
        if (!server->Running()) GTEST_SKIP() << "no Xvfb could be started on :150..:159";
        if (access(installed, R_OK) != 0) GTEST_SKIP() << installed << " is not installed";
        host = std::make_unique<ui::testing::HostWindow>(800, 600, ui::testing::HostWindow::Background::Black);
        connection = host->c;
        window = host->window;
    }
    void TearDown() override { host.reset(); }

    // Distinct pixel values in the window's top-left area: one for a blank window.
    std::size_t Colours(int width, int height) {
        xcb_get_image_cookie_t cookie = xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0,
                                                      static_cast<std::uint16_t>(width),
                                                      static_cast<std::uint16_t>(height), ~0u);
        xcb_get_image_reply_t* reply = xcb_get_image_reply(connection, cookie, nullptr);
        if (!reply) return 0;
        const auto* data = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(reply));
        const int words = xcb_get_image_data_length(reply) / 4;
        std::set<std::uint32_t> colours(data, data + words);
        free(reply);
        return colours.size();
    }

    std::unique_ptr<ui::testing::HostWindow> host;
    xcb_connection_t* connection = nullptr;
    xcb_window_t window = 0;
};

class IsolatedEditor : public EditorWindow, public testing::WithParamInterface<const char*> {
protected:
    void SetUp() override { SetUpWindow(GetParam()); }
};

TEST_P(IsolatedEditor, DrawsInTheHostsWindowAndItsLossIsReported) {
    std::mutex mutex;
    std::condition_variable changed;
    bool lost = false, restarted = false;
    CIsolatedHost host;
    host.SetListener([&](CIsolatedHost::Event e, const std::string&, const std::string&) {
        std::lock_guard lock(mutex);
        lost |= e == CIsolatedHost::Event::kEditorLost;
        restarted |= e == CIsolatedHost::Event::kRestarted;
        changed.notify_all();
    });
    ASSERT_TRUE(host.Load(GetParam()));
    ASSERT_TRUE(host.HasEditor());
    int width = 0, height = 0;
    ASSERT_TRUE(host.OpenEditor(window));
    ASSERT_TRUE(host.EditorSize(width, height));
    EXPECT_GT(width, 50);
    EXPECT_GT(height, 50);
    std::size_t colours = 0;
    for (int k = 0; k < 100 && colours < 8; ++k) { // painted by the host process's idle calls
        std::this_thread::sleep_for(50ms);
        colours = Colours(std::min(width, 800), std::min(height, 600));
    }
    EXPECT_GE(colours, 8u) << "the editor did not draw";

    kill(host.ProcessId(), SIGKILL);
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, 5s, [&] { return lost && restarted; }));
}

INSTANTIATE_TEST_SUITE_P(Plugins, IsolatedEditor,
                         testing::Values(KESSA_PLUGIN, VARNEL_PLUGIN, "/usr/lib/lxvst/DragonflyHallReverb-vst.so"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.index == 0 ? "Kessa" : info.index == 1 ? "Varnel" : "DragonflyHall");
                         });

// Varnel's knob (at 51,53 of its 430x110 editor) dragged 30 pixels up through the X server, as a
// user does: the plug-in in its own process takes the value, Tavi reads it from there, and a
// crash brings the plug-in back with it (its state is read back while the editor is open).
class IsolatedEditorDrag : public testing::Test {
protected:
    static void SetUpTestSuite() { server = std::make_unique<ui::testing::Xvfb>(150, 10); }
    static void TearDownTestSuite() { server.reset(); }
};

TEST_F(IsolatedEditorDrag, ReachesThePlugInAndOutlivesARestart) {
    isolation::PluginProcess::SetHelperPath(TAVI_PLUGHOST);
    if (!server->Running()) GTEST_SKIP() << "no Xvfb could be started on :150..:159";
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    int event, error, major, minor;
    ASSERT_TRUE(XTestQueryExtension(display, &event, &error, &major, &minor));
    ui::testing::HostWindow window(430, 110, ui::testing::HostWindow::Background::Black);

    std::mutex mutex;
    std::condition_variable changed;
    bool restarted = false;
    CIsolatedHost host;
    host.SetListener([&](CIsolatedHost::Event e, const std::string&, const std::string&) {
        std::lock_guard lock(mutex);
        restarted |= e == CIsolatedHost::Event::kRestarted;
        changed.notify_all();
    });
    ASSERT_TRUE(host.Load(VARNEL_PLUGIN));
    std::vector<float> before;
    for (int i = 0; i < host.ParameterCount(); ++i) before.push_back(host.GetParameter(i));
    ASSERT_TRUE(host.OpenEditor(window.window));
    auto idleFor = [&](std::chrono::milliseconds time) {
        for (auto end = std::chrono::steady_clock::now() + time; std::chrono::steady_clock::now() < end;) {
            host.IdleEditor();
            std::this_thread::sleep_for(20ms);
        }
    };
    idleFor(300ms); // mapped and painted
    auto pointerTo = [&](int x, int y) {
        XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
        XSync(display, False);
        idleFor(60ms);
    };
    pointerTo(51, 53);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XSync(display, False);
    idleFor(60ms);
    for (int dy = 5; dy <= 30; dy += 5) pointerTo(51, 53 - dy);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
    idleFor(100ms);

    int moved = -1;
    for (int i = 0; i < host.ParameterCount(); ++i)
        if (std::abs(host.GetParameter(i) - before[static_cast<std::size_t>(i)]) > 0.1f) moved = i;
    ASSERT_GE(moved, 0) << "no parameter followed the drag";
    const float value = host.GetParameter(moved);
    EXPECT_NEAR(value - before[static_cast<std::size_t>(moved)], 30.0f / 200.0f, 0.02f);

    idleFor(2500ms); // long enough for a reading of the state
    kill(host.ProcessId(), SIGKILL);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return restarted; }));
    }
    EXPECT_NEAR(host.GetParameter(moved), value, 1e-4f) << "the restarted plug-in lost the drag";
    host.CloseEditor();
    XCloseDisplay(display);
}

} // namespace

namespace {

// LV2 UIs opened by the host process inside this process's window: drawn, unclipped, lost
// with the process; one crashing at its opening costs the editor only.
struct Lv2Editor {
    const char* name;
    const char* location; // URI or bundle
    const char* bundle;   // present when the plug-in is installed
};

class IsolatedLv2Editor : public EditorWindow, public testing::WithParamInterface<Lv2Editor> {
protected:
    void SetUp() override { SetUpWindow(GetParam().bundle); }
};

TEST_P(IsolatedLv2Editor, DrawsUnclippedInTheHostsWindow) {
    std::mutex mutex;
    std::condition_variable changed;
    bool lost = false;
    CIsolatedHost host;
    host.SetListener([&](CIsolatedHost::Event e, const std::string&, const std::string&) {
        std::lock_guard lock(mutex);
        lost |= e == CIsolatedHost::Event::kEditorLost;
        changed.notify_all();
    });
    ASSERT_TRUE(host.Load(GetParam().location)) << host.LoadFailure();
    ASSERT_TRUE(host.HasEditor());
    ASSERT_TRUE(host.OpenEditor(window));
    int width = 0, height = 0;
    std::size_t colours = 0;
    for (int k = 0; k < 160 && colours < 16; ++k) { // drawn by the host process's idle calls
        std::this_thread::sleep_for(50ms);
        if (host.EditorSize(width, height)) colours = Colours(std::min(width, 800), std::min(height, 600));
    }
    EXPECT_GE(colours, 16u) << "the editor did not draw";
    ASSERT_TRUE(host.EditorSize(width, height));
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr);
    ASSERT_NE(tree, nullptr);
    ASSERT_EQ(xcb_query_tree_children_length(tree), 1);
    const xcb_window_t ui = xcb_query_tree_children(tree)[0];
    free(tree);
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, ui), nullptr);
    ASSERT_NE(g, nullptr);
    EXPECT_LE(g->x + g->width, width) << "the UI's window reaches beyond the size reported";
    EXPECT_LE(g->y + g->height, height);
    free(g);

    host.CloseEditor();
    ASSERT_TRUE(host.OpenEditor(window)); // again, in the same process
    kill(host.ProcessId(), SIGKILL);
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, 5s, [&] { return lost; }));
}

INSTANTIATE_TEST_SUITE_P(
    Debian, IsolatedLv2Editor,
    testing::Values(Lv2Editor{"fat1", "http://gareus.org/oss/lv2/fat1", "/usr/lib/lv2/fat1.lv2"},
                    Lv2Editor{"ZamComp", "/usr/lib/lv2/ZamComp.lv2", "/usr/lib/lv2/ZamComp.lv2"},
                    Lv2Editor{"DragonflyHall", "https://github.com/michaelwillis/dragonfly-reverb",
                              "/usr/lib/lv2/DragonflyHallReverb.lv2"}),
    [](const testing::TestParamInfo<Lv2Editor>& info) { return std::string(info.param.name); });

class IsolatedLv2Fixture : public EditorWindow {
protected:
    void SetUp() override { SetUpWindow(TAVI_LV2_UI_CRASH_BUNDLE); }
};

TEST_F(IsolatedLv2Fixture, AUiCrashingAtOpenCostsTheEditorNotTheProcess) {
    CIsolatedHost host;
    ASSERT_TRUE(host.Load(TAVI_LV2_UI_CRASH_BUNDLE)) << host.LoadFailure();
    const pid_t pid = host.ProcessId();
    EXPECT_FALSE(host.OpenEditor(window));
    EXPECT_FALSE(host.OpenEditor(window));
    EXPECT_EQ(host.ProcessId(), pid);
    EXPECT_TRUE(host.IsLoaded());
}

TEST_F(IsolatedLv2Fixture, AUisFailedXRequestDoesNotEndTheProcess) {
    CIsolatedHost host;
    ASSERT_TRUE(host.Load(TAVI_LV2_UI_XERROR_BUNDLE)) << host.LoadFailure();
    const pid_t pid = host.ProcessId();
    ASSERT_TRUE(host.OpenEditor(window));
    int width = 0, height = 0;
    EXPECT_TRUE(host.EditorSize(width, height));
    EXPECT_EQ(width, 320);
    host.CloseEditor();
    EXPECT_EQ(host.ProcessId(), pid);
}

struct WindowSize {
    int width = 0, height = 0;
};

// The UI's window in the host window and its size, once it is width x height (or after 2 s).
WindowSize UiWindowSize(xcb_connection_t* c, xcb_window_t parent, int width, int height) {
    WindowSize size;
    for (int k = 0; k < 100 && (size.width != width || size.height != height); ++k) {
        if (k) std::this_thread::sleep_for(20ms);
        auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, parent), nullptr);
        const xcb_window_t ui = tree && xcb_query_tree_children_length(tree) == 1 ? xcb_query_tree_children(tree)[0] : 0;
        free(tree);
        if (auto* g = ui ? xcb_get_geometry_reply(c, xcb_get_geometry(c, ui), nullptr) : nullptr) {
            size = {g->width, g->height};
            free(g);
        }
    }
    return size;
}

TEST_F(IsolatedLv2Fixture, AResizableUiTakesTheSizeGivenAcrossTheProcess) {
    CIsolatedHost host;
    ASSERT_TRUE(host.Load(TAVI_LV2_UI_BUNDLE)) << host.LoadFailure();
    EXPECT_TRUE(host.EditorResizable());
    EXPECT_FALSE(host.ResizeEditor(500, 300)) << "no editor open";
    ASSERT_TRUE(host.OpenEditor(window));
    ASSERT_TRUE(host.ResizeEditor(500, 300));
    int width = 0, height = 0;
    EXPECT_TRUE(host.EditorSize(width, height));
    EXPECT_EQ(width, 500);
    EXPECT_EQ(height, 300);
    const WindowSize ui = UiWindowSize(connection, window, 500, 300);
    EXPECT_EQ(ui.width, 500);
    EXPECT_EQ(ui.height, 300);
    host.CloseEditor();

    // A VST 2 editor keeps the plug-in's rectangle.
    CIsolatedHost vst;
    ASSERT_TRUE(vst.Load(KESSA_PLUGIN)) << vst.LoadFailure();
    EXPECT_FALSE(vst.EditorResizable());
    ASSERT_TRUE(vst.OpenEditor(window));
    EXPECT_FALSE(vst.ResizeEditor(500, 300));
    vst.CloseEditor();
}

// UIs in windows of their own, run by the host process: transient for this process's window,
// titled as asked, driven there, closed there; one that cannot open, even by
// ending the process, costs the editor only and says why.
using ui::testing::TopLevelWindow;

class IsolatedOwnWindow : public EditorWindow {
protected:
    void SetUp() override { SetUpWindow(TAVI_LV2_UI_FIXTURE_DIR); }

    // Waits for the shown window titled `title`.
    TopLevelWindow WaitForWindow(const std::string& title) {
        TopLevelWindow found;
        for (int k = 0; k < 200 && !found.viewable; ++k) {
            std::this_thread::sleep_for(20ms);
            found = TopLevelWindow::Find(connection, title);
        }
        return found;
    }
    template <typename Done> bool WaitFor(Done done) {
        for (int k = 0; k < 200 && !done(); ++k) std::this_thread::sleep_for(20ms);
        return done();
    }
};

TEST_F(IsolatedOwnWindow, AnExternalUiShowsBesideTheDialogDrivesThePlugInAndClosesItself) {
    CIsolatedHost host;
    ASSERT_TRUE(host.Load(TAVI_LV2_UI_FIXTURE_DIR "/ui_external.lv2")) << host.LoadFailure();
    ASSERT_TRUE(host.HasEditor());
    ASSERT_TRUE(host.EditorHasOwnWindow());
    ASSERT_TRUE(host.OpenEditor(window)) << host.EditorFailure();
    const std::string title = host.Name() + " — 延迟 1.0 ms（48 个采样）";
    host.SetEditorTitle(title);
    const TopLevelWindow own = WaitForWindow(title);
    ASSERT_TRUE(own.viewable) << "no window titled " << title;
    EXPECT_EQ(own.transientFor, window);
    int width = 0, height = 0;
    EXPECT_FALSE(host.EditorSize(width, height)); // it sizes its window itself

    TopLevelWindow::Send(connection, own.window, "TAVI_FIXTURE_GAIN", 1500);
    EXPECT_TRUE(WaitFor([&] { return host.GetParameter(0) == 1.5f; })) << host.GetParameter(0);

    EXPECT_TRUE(host.EditorShowing());
    TopLevelWindow::Send(connection, own.window, "WM_PROTOCOLS", 0);
    EXPECT_TRUE(WaitFor([&] { return !host.EditorShowing(); }));
    EXPECT_FALSE(TopLevelWindow::Find(connection, title).viewable);
    host.CloseEditor();
    ASSERT_TRUE(host.OpenEditor(window)); // again, in the same process, with the title it had
    EXPECT_TRUE(WaitForWindow(title).viewable);
    host.CloseEditor();
}

struct BrokenOwnWindowUi {
    const char* kind;
    const char* reason;
    bool restarts; // the process ended while opening it
};

class IsolatedBrokenUi : public IsolatedOwnWindow, public testing::WithParamInterface<BrokenOwnWindowUi> {};

TEST_P(IsolatedBrokenUi, CostsTheEditorOnlyAndSaysWhy) {
    std::mutex mutex;
    std::condition_variable changed;
    bool restarted = false;
    CIsolatedHost host;
    host.SetListener([&](CIsolatedHost::Event e, const std::string&, const std::string&) {
        std::lock_guard lock(mutex);
        restarted |= e == CIsolatedHost::Event::kRestarted;
        changed.notify_all();
    });
    ASSERT_TRUE(host.Load((std::string(TAVI_LV2_UI_FIXTURE_DIR "/") + GetParam().kind + ".lv2").c_str()));
    ASSERT_TRUE(host.HasEditor());
    const pid_t pid = host.ProcessId();
    EXPECT_FALSE(host.OpenEditor(window));
    EXPECT_NE(host.EditorFailure().find(GetParam().reason), std::string::npos) << host.EditorFailure();
    if (GetParam().restarts) {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, 5s, [&] { return restarted; }));
    } else {
        EXPECT_EQ(host.ProcessId(), pid);
    }
    EXPECT_TRUE(host.IsLoaded());
    host.SetParameter(0, 1.25f);
    EXPECT_EQ(host.GetParameter(0), 1.25f); // the plug-in answers on
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, IsolatedBrokenUi,
    testing::Values(BrokenOwnWindowUi{"ui_external_abort", "its editor ended the plug-in's process while opening", true},
                    BrokenOwnWindowUi{"ui_gtk", "cannot open its editor: ", false}),
    [](const testing::TestParamInfo<BrokenOwnWindowUi>& info) { return std::string(info.param.kind); });

// Calf's Gtk UI: its decay knob dragged up through the X server, as a user does, moves the
// plug-in's value in its process.
TEST_F(IsolatedOwnWindow, CalfsGtkUiDrivesThePlugIn) {
    if (access("/usr/lib/lv2/calf.lv2/calflv2gui.so", R_OK) != 0) GTEST_SKIP() << "calf-plugins is not installed";
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    CIsolatedHost host;
    ASSERT_TRUE(host.Load("http://calf.sourceforge.net/plugins/Reverb")) << host.LoadFailure();
    ASSERT_TRUE(host.EditorHasOwnWindow());
    host.Setup(48000, 256);
    std::vector<float> before;
    ASSERT_TRUE(host.GetParameters(before));
    ASSERT_TRUE(host.OpenEditor(window)) << host.EditorFailure();
    const TopLevelWindow own = WaitForWindow(host.Name());
    ASSERT_TRUE(own.viewable) << "no window titled " << host.Name();
    EXPECT_EQ(own.transientFor, window);
    std::this_thread::sleep_for(500ms); // drawn
    const auto pointerTo = [&](int x, int y) {
        XTestFakeMotionEvent(display, -1, own.x + x, own.y + y, CurrentTime);
        XSync(display, False);
        std::this_thread::sleep_for(60ms);
    };
    pointerTo(218, 185); // the decay time knob's middle
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XSync(display, False);
    std::this_thread::sleep_for(60ms);
    for (int dy = 5; dy <= 40; dy += 5) pointerTo(218, 185 - dy);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
    std::vector<float> after;
    EXPECT_TRUE(WaitFor([&] { return host.GetParameters(after) && after != before; })) << "no value followed the drag";
    host.CloseEditor();
    EXPECT_FALSE(TopLevelWindow::Find(connection, host.Name()).viewable);
    XCloseDisplay(display);
}

} // namespace
