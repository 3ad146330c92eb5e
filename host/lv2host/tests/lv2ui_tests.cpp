// LV2 plug-ins' own UIs on a private X server. X11 UIs embedded in a window of the host's: the
// fixture UIs show sizing, port events both ways, idle calls, closing and a crash; real UIs
// from Debian's packages (x42, ZAM, Dragonfly, LSP) must draw inside the window, unclipped.
// External and Gtk UIs in a window of their own, where offered: the fixture's external UI and
// real ones (Calf's Gtk UI, x42's external UI) show titled, transient for and beside their owner.
// Screenshots go to the build folder (lv2ui-*.png) for a look.
#include "CLv2Host.h"
#include "Lv2World.h"
#include "HostWindow.h"
#include "TopLevelWindow.h"
#include "Xvfb.h"
#include "private_home.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

struct FixtureUiProbe {
    int instances = 0, cleanups = 0, idles = 0;
    unsigned long parent = 0, window = 0;
    float values[8] = {};
    int valueEvents = 0;
    int echoes = 0;
    float writeGain = NAN;
    bool sendAtom = false;
    bool grow = false;
    int toldWidth = 0, toldHeight = 0;
    int askWidth = 0, askHeight = 0;
};

namespace {

using namespace std::chrono_literals;
using ui::testing::HostWindow;

std::unique_ptr<ui::testing::Xvfb> server;

TAVI_PRIVATE_HOME();

std::string Bundle(const char* kind) {
    return std::string(TAVI_LV2_UI_FIXTURE_DIR) + "/" + kind + ".lv2";
}

// The fixture UI's probe, from the library the host opened (the test's own reference keeps
// it, and its counts, loaded across the host's closing and opening).
FixtureUiProbe* Probe(const char* kind) {
    const std::string path = Bundle(kind) + "/" + kind + "_ui.so";
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!library) return nullptr;
    auto probe = reinterpret_cast<FixtureUiProbe* (*)()>(dlsym(library, "tavi_fixture_ui_probe"));
    return probe ? probe() : nullptr;
}

// The child windows of a window.
std::vector<xcb_window_t> Children(xcb_connection_t* c, xcb_window_t window) {
    std::vector<xcb_window_t> children;
    if (auto* t = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr)) {
        const xcb_window_t* w = xcb_query_tree_children(t);
        children.assign(w, w + xcb_query_tree_children_length(t));
        std::free(t);
    }
    return children;
}

// A first run's greeting (LSP shows one when its settings are new) opens as a window of its own
// over the host's: put away, as a user would close it, so that the picture is the UI's.
void HideOtherTopLevels(xcb_connection_t* c, xcb_window_t keep) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    for (const xcb_window_t w : Children(c, root)) {
        if (w == keep) continue;
        auto* a = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
        if (a && a->map_state == XCB_MAP_STATE_VIEWABLE) xcb_unmap_window(c, w);
        std::free(a);
    }
    xcb_flush(c);
}

struct Picture {
    std::size_t colours = 0; // distinct pixel values: one for a blank window
    double black = 1.0;      // the share of pixels left black (the host window's background)
};

// What the window's top-left width x height shows.
Picture Look(xcb_connection_t* c, xcb_window_t window, int width, int height) {
    auto* reply = xcb_get_image_reply(c,
                                      xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0,
                                                    static_cast<std::uint16_t>(width),
                                                    static_cast<std::uint16_t>(height), ~0u),
                                      nullptr);
    if (!reply) return {};
    const auto* data = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(reply));
    const int pixels = xcb_get_image_data_length(reply) / 4;
    std::set<std::uint32_t> colours(data, data + pixels);
    int black = 0;
    for (int i = 0; i < pixels; ++i) black += (data[i] & 0xffffff) == 0;
    std::free(reply);
    return {colours.size(), pixels ? static_cast<double>(black) / pixels : 1.0};
}

void Screenshot(xcb_window_t window, int width, int height, const std::string& name) {
    const std::string command = "import -window " + std::to_string(window) + " -crop " + std::to_string(width) + "x" +
                                std::to_string(height) + "+0+0 lv2ui-" + name + ".png 2>/dev/null";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "no screenshot: %s\n", command.c_str());
}

class Lv2Ui : public testing::Test {
protected:
    // A screen larger than any UI the tests open, whatever scaling a UI picks.
    static void SetUpTestSuite() { server = std::make_unique<ui::testing::Xvfb>(170, 10, "2560x1600x24"); }
    static void TearDownTestSuite() { server.reset(); }
    void SetUp() override {
        if (!server->Running()) GTEST_SKIP() << "no Xvfb could be started on :170..:179";
    }
};

std::vector<std::int16_t> Block(int frames, std::int16_t value) {
    return std::vector<std::int16_t>(2 * static_cast<std::size_t>(frames), value);
}

TEST_F(Lv2Ui, FixtureUiAsksItsSizeAndCarriesPortEventsBothWays) {
    CLv2Host host;
    ASSERT_TRUE(host.Load(Bundle("ui").c_str())) << host.LoadFailure();
    ASSERT_TRUE(host.HasEditor());
    host.Setup(48000, 256);
    HostWindow window(640, 480, HostWindow::Background::Black);
    ASSERT_TRUE(host.OpenEditor(window.window));
    FixtureUiProbe* probe = Probe("ui");
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(probe->parent, window.window);
    EXPECT_EQ(window.Children(), 1);
    int width = 0, height = 0;
    ASSERT_TRUE(host.EditorSize(width, height));
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 200);

    // Controls at open, then their changes on the idle tick: a set parameter, an output.
    EXPECT_EQ(probe->values[4], 0.5f);
    const int idles = probe->idles;
    host.SetParameter(0, 1.5f);
    host.IdleEditor();
    EXPECT_EQ(probe->idles, idles + 1);
    EXPECT_EQ(probe->values[4], 1.5f);
    auto block = Block(256, 1000);
    host.Process(block.data());
    host.IdleEditor();
    EXPECT_EQ(probe->values[5], 64.0f);

    // The UI's control write reaches the running plug-in.
    probe->writeGain = 2.0f;
    host.IdleEditor();
    EXPECT_EQ(host.GetParameter(0), 2.0f);
    block = Block(256, 1000);
    host.Process(block.data());
    EXPECT_EQ(block[0], 2000);
    EXPECT_EQ(block[511], 2000);

    // An atom from the UI goes to the plug-in's input, its echo on the output back to the UI.
    probe->sendAtom = true;
    host.IdleEditor();
    EXPECT_EQ(probe->echoes, 0);
    host.Process(block.data());
    host.IdleEditor();
    EXPECT_EQ(probe->echoes, 1);
    host.Process(block.data()); // nothing more is sent: each message arrives once
    host.IdleEditor();
    EXPECT_EQ(probe->echoes, 1);

    Picture picture;
    for (int k = 0; k < 50 && picture.colours < 5; ++k) {
        host.IdleEditor();
        std::this_thread::sleep_for(20ms);
        picture = Look(window.c, window.window, 640, 480);
    }
    EXPECT_EQ(picture.colours, 5u) << "four bands and the host window's black";
    Screenshot(window.window, 640, 480, "fixture");

    // Closing cleans up; the editor opens again; unloading with it open closes it first.
    const int cleanups = probe->cleanups, instances = probe->instances;
    host.CloseEditor();
    EXPECT_EQ(probe->cleanups, cleanups + 1);
    EXPECT_EQ(window.Children(), 0);
    host.IdleEditor(); // nothing to idle
    EXPECT_FALSE(host.EditorSize(width, height));
    ASSERT_TRUE(host.OpenEditor(window.window));
    EXPECT_EQ(probe->instances, instances + 1);
    EXPECT_EQ(window.Children(), 1);
    EXPECT_EQ(probe->values[4], 2.0f);
    host.Unload();
    EXPECT_EQ(probe->cleanups, cleanups + 2);
    EXPECT_EQ(window.Children(), 0);
    EXPECT_FALSE(host.HasEditor());
}

TEST_F(Lv2Ui, AUiThatNeverAsksTakesItsWindowsSizeHintsAndFollowsItsResizing) {
    CLv2Host host;
    ASSERT_TRUE(host.Load(Bundle("ui_hints").c_str())) << host.LoadFailure();
    HostWindow window(640, 480);
    ASSERT_TRUE(host.OpenEditor(window.window));
    FixtureUiProbe* probe = Probe("ui_hints");
    ASSERT_NE(probe, nullptr);
    int width = 0, height = 0;
    ASSERT_TRUE(host.EditorSize(width, height));
    EXPECT_EQ(width, 330); // the minimum size hint, above the window's 300 x 180
    EXPECT_EQ(height, 210);
    probe->grow = true;
    host.IdleEditor();
    for (int k = 0; k < 100 && width != 400; ++k) {
        std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(host.EditorSize(width, height));
    }
    EXPECT_EQ(width, 400);
    EXPECT_EQ(height, 260);
}

TEST_F(Lv2Ui, AResizableUiIsToldTheHostsSizeAndItsWindowTakesIt) {
    CLv2Host host;
    ASSERT_TRUE(host.Load(Bundle("ui").c_str())) << host.LoadFailure();
    EXPECT_TRUE(host.EditorResizable()); // its description declares no fixed size
    HostWindow window(640, 480);
    EXPECT_FALSE(host.ResizeEditor(500, 300)) << "no editor open";
    ASSERT_TRUE(host.OpenEditor(window.window));
    FixtureUiProbe* probe = Probe("ui");
    ASSERT_NE(probe, nullptr);
    EXPECT_FALSE(host.ResizeEditor(0, 300));
    ASSERT_TRUE(host.ResizeEditor(500, 300));
    EXPECT_EQ(probe->toldWidth, 500); // through its ui:resize interface
    EXPECT_EQ(probe->toldHeight, 300);
    int width = 0, height = 0;
    xcb_get_geometry_reply_t* g = nullptr;
    for (int k = 0; k < 100; ++k) {
        const auto children = Children(window.c, window.window);
        ASSERT_EQ(children.size(), 1u);
        std::free(g);
        g = xcb_get_geometry_reply(window.c, xcb_get_geometry(window.c, children[0]), nullptr);
        ASSERT_NE(g, nullptr);
        ASSERT_TRUE(host.EditorSize(width, height));
        if (g->width == 500 && g->height == 300) break;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(g->width, 500);
    EXPECT_EQ(g->height, 300);
    std::free(g);
    EXPECT_EQ(width, 500); // the size reported follows
    EXPECT_EQ(height, 300);

    // A size the UI asks for itself wins again.
    probe->askWidth = 360;
    probe->askHeight = 240;
    host.IdleEditor();
    for (int k = 0; k < 100 && width != 360; ++k) {
        std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(host.EditorSize(width, height));
    }
    EXPECT_EQ(width, 360);
    EXPECT_EQ(height, 240);
    host.CloseEditor();
    EXPECT_FALSE(host.ResizeEditor(500, 300)) << "closed";
}

// A UI that cannot open costs the editor only, and says why: the plug-in runs on.
struct BrokenUi {
    const char* kind;
    const char* reason;
    bool offeredAgain; // a UI that crashed halfway is not
};

class Lv2BrokenUi : public Lv2Ui, public testing::WithParamInterface<BrokenUi> {};

TEST_P(Lv2BrokenUi, CostsTheEditorOnlyAndSaysWhy) {
    CLv2Host host;
    ASSERT_TRUE(host.Load(Bundle(GetParam().kind).c_str())) << host.LoadFailure();
    ASSERT_TRUE(host.HasEditor());
    EXPECT_EQ(host.EditorFailure(), "");
    host.Setup(48000, 64);
    HostWindow window(320, 200);
    EXPECT_FALSE(host.OpenEditor(window.window));
    EXPECT_NE(host.EditorFailure().find(GetParam().reason), std::string::npos) << host.EditorFailure();
    EXPECT_EQ(host.HasEditor(), GetParam().offeredAgain);
    host.IdleEditor();
    host.CloseEditor();
    auto block = Block(64, 1000);
    host.Process(block.data());
    EXPECT_EQ(block[0], 500); // the plug-in runs on (gain 0.5)
    EXPECT_EQ(host.FaultCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Lv2BrokenUi,
                         testing::Values(BrokenUi{"ui_crash", "its editor crashed while opening", false},
                                         BrokenUi{"ui_broken", "cannot open its editor: ", true}),
                         [](const testing::TestParamInfo<BrokenUi>& info) { return std::string(info.param.kind); });

TEST_F(Lv2Ui, AnXErrorOfAUiDoesNotEndTheProcess) {
    // Xlib's default handler would end this test at the UI's failed request.
    CLv2Host host;
    ASSERT_TRUE(host.Load(Bundle("ui_xerror").c_str())) << host.LoadFailure();
    HostWindow window(320, 200);
    ASSERT_TRUE(host.OpenEditor(window.window));
    host.IdleEditor();
    EXPECT_EQ(window.Children(), 1);
    host.CloseEditor();
}

// In this process (as in Tavi's own) only X11 UIs are offered; a plug-in with another kind of UI
// says why it has no editor here.
TEST_F(Lv2Ui, PlugInsWithoutAnX11UiHaveNoEditorAndSayWhy) {
    const struct {
        std::string location;
        bool hasOtherUi;
    } cases[] = {{Bundle("ui_gtk"), true},
                 {Bundle("ui_external"), true},
                 {TAVI_LV2_GAIN_BUNDLE, false},
                 {"http://calf.sourceforge.net/plugins/Reverb", true}};
    for (const auto& [location, hasOtherUi] : cases) {
        CLv2Host host;
        if (!host.Load(location.c_str())) {
            EXPECT_NE(location.find("calf"), std::string::npos) << host.LoadFailure();
            continue; // calf-plugins not installed
        }
        EXPECT_FALSE(host.HasEditor()) << location;
        EXPECT_EQ(host.EditorFailure().find("runs only in a plug-in host process") != std::string::npos, hasOtherUi)
            << location << ": " << host.EditorFailure();
        HostWindow window(100, 100);
        EXPECT_FALSE(host.OpenEditor(window.window)) << location;
        EXPECT_EQ(window.Children(), 0);
    }
}

// Real UIs: each draws inside the host's window, no part of its window outside the size it
// reports, and opens again after closing.
struct RealUi {
    const char* name;
    const char* uri;
    bool resizable; // declares neither ui:noUserResize nor ui:fixedSize
};

class Lv2RealUi : public Lv2Ui, public testing::WithParamInterface<RealUi> {};

TEST_P(Lv2RealUi, DrawsUnclippedInTheHostsWindowAndOpensAgain) {
    CLv2Host host;
    if (!host.Load(GetParam().uri)) {
        if (host.LoadFailure().find("is installed") != std::string::npos)
            GTEST_SKIP() << GetParam().uri << " is not installed";
        FAIL() << host.LoadFailure();
    }
    ASSERT_TRUE(host.HasEditor()) << GetParam().uri;
    EXPECT_EQ(host.EditorResizable(), GetParam().resizable);
    host.Setup(48000, 256);
    constexpr int kRoom = 2400, kRoomHeight = 1500; // the host window: room for any UI
    HostWindow window(kRoom, kRoomHeight, HostWindow::Background::Black);
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 3000.0f);
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(host.OpenEditor(window.window)) << "round " << round;
        int width = 0, height = 0;
        Picture picture;
        // Idle ticks with audio going through, until the UI has drawn its whole area (at most
        // 8 s: software rendering on a loaded machine is slow).
        for (int k = 0; k < 400; ++k) {
            auto block = Block(256, 0);
            for (auto& s : block) s = static_cast<std::int16_t>(std::clamp(noise(random), -32768.0f, 32767.0f));
            host.Process(block.data());
            host.IdleEditor();
            std::this_thread::sleep_for(20ms);
            if (k % 10 != 9 || !host.EditorSize(width, height)) continue;
            HideOtherTopLevels(window.c, window.window);
            picture = Look(window.c, window.window, std::min(width, kRoom), std::min(height, kRoomHeight));
            if (k >= 50 && picture.colours >= 16 && picture.black < 0.2) break;
        }
        ASSERT_TRUE(host.EditorSize(width, height));
        EXPECT_GE(width, 150);
        EXPECT_GE(height, 100);
        ASSERT_LE(width, kRoom) << "the host window does not hold the whole UI";
        ASSERT_LE(height, kRoomHeight);
        const auto children = Children(window.c, window.window);
        ASSERT_EQ(children.size(), 1u);
        auto* g = xcb_get_geometry_reply(window.c, xcb_get_geometry(window.c, children[0]), nullptr);
        ASSERT_NE(g, nullptr);
        EXPECT_LE(g->x + g->width, width) << "the UI's window reaches beyond the size reported";
        EXPECT_LE(g->y + g->height, height);
        std::free(g);
        EXPECT_GE(picture.colours, 16u) << "the UI did not draw";
        EXPECT_LT(picture.black, 0.2) << "the UI left much of its area undrawn";
        if (round == 0) Screenshot(window.window, width, height, GetParam().name);
        host.CloseEditor();
        EXPECT_TRUE(Children(window.c, window.window).empty());
    }
    // Unloading with the editor open.
    ASSERT_TRUE(host.OpenEditor(window.window));
    host.IdleEditor();
    host.Unload();
    EXPECT_TRUE(Children(window.c, window.window).empty());
}

INSTANTIATE_TEST_SUITE_P(Debian, Lv2RealUi,
                         testing::Values(RealUi{"fat1", "http://gareus.org/oss/lv2/fat1", true},
                                         RealUi{"ZamComp", "urn:zamaudio:ZamComp", false},
                                         RealUi{"DragonflyHall", "https://github.com/michaelwillis/dragonfly-reverb", false},
                                         RealUi{"LspCompressor", "http://lsp-plug.in/plugins/lv2/compressor_stereo", true}),
                         [](const testing::TestParamInfo<RealUi>& info) { return std::string(info.param.name); });

using TopLevel = ui::testing::TopLevelWindow;

TopLevel FindTopLevel(xcb_connection_t* c, const std::string& title) {
    return TopLevel::Find(c, title);
}

// Where a process may run a UI's own loop (a plug-in host process; this test's process, which
// has no other toolkit), plug-ins without an X11 UI show theirs in a window of their own.
class Lv2OwnWindow : public Lv2Ui {
protected:
    void SetUp() override {
        Lv2Ui::SetUp();
        CLv2Ui::OfferOwnWindows(true);
    }
    void TearDown() override { CLv2Ui::OfferOwnWindows(false); }

    // Idle ticks with audio going through until the window titled `title` is viewable and
    // drawn (at most 8 s: software rendering on a loaded machine is slow).
    TopLevel WaitForWindow(CLv2Host& host, xcb_connection_t* c, const std::string& title) {
        TopLevel found;
        for (int k = 0; k < 400; ++k) {
            auto block = Block(256, static_cast<std::int16_t>(k % 2 ? 3000 : -3000));
            host.Process(block.data());
            host.IdleEditor();
            std::this_thread::sleep_for(20ms);
            found = FindTopLevel(c, title);
            if (k >= 25 && found.viewable && Look(c, found.window, found.width, found.height).colours >= 16) break;
        }
        return found;
    }
};

// The fixture's external UI: shown transient for its owner and titled, its control moves reach
// the plug-in and the plug-in's values reach it, and closing its window closes the editor.
TEST_F(Lv2OwnWindow, AnExternalUiShowsRunsAndClosesItself) {
    CLv2Host host;
    ASSERT_TRUE(host.Load(Bundle("ui_external").c_str())) << host.LoadFailure();
    ASSERT_TRUE(host.HasEditor());
    ASSERT_TRUE(host.EditorHasOwnWindow());
    EXPECT_EQ(host.EditorKind(), CLv2Ui::Kind::kExternal);
    host.Setup(48000, 64);
    HostWindow owner(400, 300);
    ASSERT_TRUE(host.OpenEditor(owner.window)) << host.EditorFailure();
    FixtureUiProbe* probe = Probe("ui_external");
    ASSERT_NE(probe, nullptr);
    const TopLevel window = FindTopLevel(owner.c, host.Name());
    ASSERT_TRUE(window.viewable);
    EXPECT_EQ(window.window, probe->window);
    EXPECT_EQ(window.transientFor, owner.window);
    EXPECT_GE(window.x, 400) << "not beside its owner";

    const auto idleUntil = [&](auto done) {
        for (int k = 0; k < 100 && !done(); ++k) {
            host.IdleEditor();
            std::this_thread::sleep_for(10ms);
        }
        return done();
    };
    TopLevel::Send(owner.c, window.window, "TAVI_FIXTURE_GAIN", 2000);
    EXPECT_TRUE(idleUntil([&] { return host.GetParameter(0) == 2.0f; })) << host.GetParameter(0);
    auto block = Block(64, 1000);
    host.Process(block.data());
    EXPECT_EQ(block[0], 2000);
    host.SetParameter(0, 0.25f);
    host.IdleEditor();
    EXPECT_EQ(probe->values[4], 0.25f);

    const int cleanups = probe->cleanups;
    EXPECT_TRUE(host.EditorShowing());
    TopLevel::Send(owner.c, window.window, "WM_PROTOCOLS", 0);
    EXPECT_TRUE(idleUntil([&] { return !host.EditorShowing(); }));
    EXPECT_FALSE(FindTopLevel(owner.c, host.Name()).viewable);
    host.CloseEditor();
    EXPECT_EQ(probe->cleanups, cleanups + 1);
    ASSERT_TRUE(host.OpenEditor(owner.window)); // and again
    EXPECT_TRUE(FindTopLevel(owner.c, host.Name()).viewable);
    host.Unload();
    EXPECT_EQ(probe->cleanups, cleanups + 2);
}

struct OwnWindowUi {
    const char* name;
    const char* uri;
    CLv2Ui::Kind kind;
};

class Lv2RealOwnWindowUi : public Lv2OwnWindow, public testing::WithParamInterface<OwnWindowUi> {};

TEST_P(Lv2RealOwnWindowUi, OpensTitledBesideItsOwnerAndClosesWithIt) {
    CLv2Host host;
    if (!host.Load(GetParam().uri)) {
        if (host.LoadFailure().find("is installed") != std::string::npos)
            GTEST_SKIP() << GetParam().uri << " is not installed";
        FAIL() << host.LoadFailure();
    }
    ASSERT_TRUE(host.HasEditor()) << host.EditorFailure();
    ASSERT_TRUE(host.EditorHasOwnWindow());
    EXPECT_EQ(host.EditorKind(), GetParam().kind);
    host.Setup(48000, 256);
    HostWindow owner(400, 300, HostWindow::Background::Black);
    for (int round = 0; round < 2; ++round) {
        const std::string title = host.Name() + " — round " + std::to_string(round);
        host.SetEditorTitle(title);
        ASSERT_TRUE(host.OpenEditor(owner.window)) << host.EditorFailure();
        const TopLevel window = WaitForWindow(host, owner.c, title);
        ASSERT_TRUE(window.viewable) << "no window titled " << title;
        EXPECT_EQ(window.transientFor, owner.window);
        EXPECT_GE(window.x, 400) << "not beside its owner";
        EXPECT_GE(Look(owner.c, window.window, window.width, window.height).colours, 16u) << "the UI did not draw";
        if (round == 0) Screenshot(window.window, window.width, window.height, GetParam().name);
        EXPECT_TRUE(host.EditorShowing());
        host.SetEditorTitle("renamed");
        EXPECT_EQ(FindTopLevel(owner.c, "renamed").window, window.window);
        host.CloseEditor();
        EXPECT_FALSE(FindTopLevel(owner.c, "renamed").viewable);
    }
    ASSERT_TRUE(host.OpenEditor(owner.window));
    host.IdleEditor();
    host.Unload(); // with the editor open
}

INSTANTIATE_TEST_SUITE_P(Debian, Lv2RealOwnWindowUi,
                         testing::Values(OwnWindowUi{"CalfReverb", "http://calf.sourceforge.net/plugins/Reverb",
                                                     CLv2Ui::Kind::kGtk2},
                                         OwnWindowUi{"x42VUMeter", "http://gareus.org/oss/lv2/meters#VUstereo",
                                                     CLv2Ui::Kind::kExternal}),
                         [](const testing::TestParamInfo<OwnWindowUi>& info) { return std::string(info.param.name); });

// Every installed plug-in that this host runs and that brings a UI of its own, with UIs in their
// own windows offered as a plug-in host process offers them. An X11 UI opens, says its size, keeps
// its window inside it; an external or Gtk UI shows a window titled with the plug-in's name,
// transient for its owner; the plug-in unloads with it open. Opened once each: LSP's UIs keep one
// X connection per opening, and 134 of them opened twice would exhaust the server's clients
// (opening again is shown by the tests above). Minutes long: run on demand with
// TAVI_LV2_UI_SWEEP=1.
TEST_F(Lv2OwnWindow, EveryInstalledUiOpens) {
    if (!std::getenv("TAVI_LV2_UI_SWEEP")) GTEST_SKIP() << "set TAVI_LV2_UI_SWEEP=1 to run it";
    std::vector<std::string> uris;
    const LilvPlugins* plugins = lilv_world_get_all_plugins(lv2world::World());
    LILV_FOREACH (plugins, i, plugins)
        uris.push_back(lv2world::Text(lilv_plugin_get_uri(lilv_plugins_get(plugins, i))));
    // Gtk UIs last: once Gtk runs, its X error handler ends the process at any failed request
    // (LSP's UIs make some on Xvfb); a plug-in host process runs one plug-in only.
    std::vector<std::string> gtkUris;
    int embedded = 0, external = 0, gtk = 0;
    for (std::size_t at = 0; at < uris.size(); ++at) {
        const std::string uri = uris[at];
        CLv2Host host;
        if (!host.Load(uri.c_str()) || !host.HasEditor()) continue;
        const bool gtkUi = host.EditorKind() == CLv2Ui::Kind::kGtk2 || host.EditorKind() == CLv2Ui::Kind::kGtk3;
        if (gtkUi && !std::count(gtkUris.begin(), gtkUris.end(), uri)) {
            gtkUris.push_back(uri);
            uris.push_back(uri);
            continue;
        }
        SCOPED_TRACE(uri);
        host.Setup(48000, 256);
        HostWindow window(1600, 1200, HostWindow::Background::Black);
        if (host.EditorHasOwnWindow()) {
            ASSERT_TRUE(host.OpenEditor(window.window)) << host.EditorFailure();
            TopLevel own;
            for (int k = 0; k < 50 && !own.viewable; ++k) {
                auto block = Block(256, 100);
                host.Process(block.data());
                host.IdleEditor();
                std::this_thread::sleep_for(20ms);
                own = FindTopLevel(window.c, host.Name());
            }
            ASSERT_TRUE(own.viewable) << "no window titled " << host.Name();
            EXPECT_EQ(own.transientFor, window.window);
            ++(host.EditorKind() == CLv2Ui::Kind::kExternal ? external : gtk);
            host.Unload(); // with the editor open
            continue;
        }
        {
            ASSERT_TRUE(host.OpenEditor(window.window));
            for (int k = 0; k < 25; ++k) {
                auto block = Block(256, 100);
                host.Process(block.data());
                host.IdleEditor();
                std::this_thread::sleep_for(20ms);
            }
            int width = 0, height = 0;
            ASSERT_TRUE(host.EditorSize(width, height));
            const auto children = Children(window.c, window.window);
            ASSERT_EQ(children.size(), 1u);
            auto* g = xcb_get_geometry_reply(window.c, xcb_get_geometry(window.c, children[0]), nullptr);
            ASSERT_NE(g, nullptr);
            EXPECT_LE(g->x + g->width, width);
            EXPECT_LE(g->y + g->height, height);
            std::free(g);
        }
        host.Unload(); // with the editor open
        ++embedded;
    }
    std::printf("%d of %zu installed plug-ins show their own UI: %d X11 UIs embedded, %d external UIs, %d Gtk UIs\n",
                embedded + external + gtk, uris.size() - gtkUris.size(), embedded, external, gtk);
}

} // namespace
