// Kessa's editor end to end under a private Xvfb: the built plug-in (Kessa.so) loaded as a
// host loads it, its editor opened in a plain X11 window this test makes, driven with
// xdotool, and its screenshot (ImageMagick import) compared with the off-screen render.
#include "AParametricEQEditor.h"
#include "TParametricEQParamsForm.h"
#include "AParametricEQ.h"

#include "HostWindow.h"
#include "Xvfb.h"
#include "Image.h"
#include "OffscreenBackend.h"
#include "X11Backend.h"

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::vector<std::pair<int, float>> g_automation;

VstIntPtr Callback(AEffect*, VstInt32 opcode, VstInt32 index, VstIntPtr, void*, float opt) {
    if (opcode == audioMasterVersion) return 2400;
    if (opcode == audioMasterAutomate) g_automation.emplace_back(index, opt);
    return 0;
}

// The host's side of X: its own connection and a white top-level window (w x h, by default
// the editor's size) for the editor.
struct HostWindow : ui::testing::HostWindow {
    explicit HostWindow(int w = 522, int h = 404) : ui::testing::HostWindow(w, h, Background::White) {}
};

// Kessa.so loaded the way a host loads it.
struct Plugin {
    void* lib = dlopen(KESSA_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    AEffect* e = nullptr;
    Plugin() {
        if (!lib) return;
        auto entry = reinterpret_cast<AEffect* (*)(audioMasterCallback)>(dlsym(lib, "main"));
        if (entry) e = entry(Callback);
        if (!e) return;
        Dispatch(effOpen);
        Dispatch(effSetSampleRate, 0, nullptr, 48000.0f);
        Dispatch(effSetBlockSize, 512);
        Dispatch(effMainsChanged, 1);
    }
    ~Plugin() {
        if (e) {
            Dispatch(effMainsChanged, 0);
            Dispatch(effClose);
        }
        if (lib) dlclose(lib);
    }
    VstIntPtr Dispatch(VstInt32 op, VstIntPtr value = 0, void* ptr = nullptr, float opt = 0) {
        return e->dispatcher(e, op, 0, value, ptr, opt);
    }
    void Idle(int times = 1) {
        for (int i = 0; i < times; ++i) {
            Dispatch(effEditIdle);
            usleep(5000);
        }
    }
};

std::string Shell(const std::string& cmd) {
    std::string out;
    if (FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r")) {
        char buf[4096];
        while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        pclose(p);
    }
    return out;
}

// The window's pixels as ImageMagick's import sees them on the server.
ui::Image Screenshot(std::uint32_t window, const std::string& saveAs) {
    const std::string png = Shell("import -window " + std::to_string(window) + " png:-");
    ui::Image img = ui::Image::FromPng(reinterpret_cast<const std::uint8_t*>(png.data()), png.size());
    if (!img.Empty() && !saveAs.empty()) cairo_surface_write_to_png(img.Surface(), saveAs.c_str());
    return img;
}

// The editor's own window inside the host window.
std::uint32_t EditorWindow(HostWindow& host) {
    auto* t = xcb_query_tree_reply(host.c, xcb_query_tree(host.c, host.window), nullptr);
    std::uint32_t w = t && t->children_len ? xcb_query_tree_children(t)[0] : 0;
    free(t);
    return w;
}

int OpenFiles() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

class KessaX11 : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = std::make_unique<ui::testing::Xvfb>(120, 10); }
    static void TearDownTestSuite() { server.reset(); }
    void SetUp() override {
        if (!server->Running()) GTEST_SKIP() << "no Xvfb could be started";
        ASSERT_NE(plugin.e, nullptr) << dlerror();
        g_automation.clear();
    }
    static std::unique_ptr<ui::testing::Xvfb> server;
    Plugin plugin;
};
std::unique_ptr<ui::testing::Xvfb> KessaX11::server;

TEST_F(KessaX11, KnobDragWithTheMouseAutomatesTheParameter) {
    HostWindow host;
    ASSERT_EQ(plugin.Dispatch(effEditOpen, 0, reinterpret_cast<void*>(std::uintptr_t(host.window))), 1);
    ERect* rect = nullptr;
    plugin.Dispatch(effEditGetRect, 0, &rect);
    ASSERT_NE(rect, nullptr);
    EXPECT_EQ(rect->right, 522);
    plugin.Idle(3);
    const std::uint32_t editor = EditorWindow(host);
    ASSERT_NE(editor, 0u);
    const float before = plugin.e->getParameter(plugin.e, kessa::kParamRoomSize);
    // ReverbSizeKnob: 330, 157, 41 × 41. Press, drag 25 pixels up in steps, release.
    const std::string win = std::to_string(editor);
    Shell("xdotool mousemove --window " + win + " 350 177 mousedown 1");
    plugin.Idle(3);
    for (int i = 0; i < 5; ++i) {
        Shell("xdotool mousemove_relative -- 0 -5");
        plugin.Idle(3);
    }
    Shell("xdotool mouseup 1");
    plugin.Idle(3);
    const float after = plugin.e->getParameter(plugin.e, kessa::kParamRoomSize);
    EXPECT_NEAR(after - before, 0.025f, 0.0051f); // 25 px = 5 steps of 1/200, give or take one
    ASSERT_FALSE(g_automation.empty());
    EXPECT_EQ(g_automation.back().first, kessa::kParamRoomSize);
    EXPECT_FLOAT_EQ(g_automation.back().second, after);
    const ui::Image dragged = Screenshot(editor, "kessa_editor_after_drag.png");

    // A click on the product name opens the about box over the editor; a click on it closes it.
    Shell("xdotool mousemove --window " + win + " 30 170 click 1");
    plugin.Idle(3);
    const ui::Image about = Screenshot(editor, "kessa_editor_about.png");
    int changed = 0;
    for (int y = 131; y < 131 + 141; ++y)
        for (int x = 107; x < 107 + 308; ++x) changed += about.Pixel(x, y) != dragged.Pixel(x, y);
    EXPECT_GT(changed, 308 * 141 / 2);
    EXPECT_EQ(about.Pixel(50, 50), dragged.Pixel(50, 50)); // the editor around it stays
    Shell("xdotool mousemove --window " + win + " 260 200 click 1");
    plugin.Idle(3);
    const ui::Image closed = Screenshot(editor, "");
    EXPECT_EQ(closed.Pixel(260, 200), dragged.Pixel(260, 200));
    plugin.Dispatch(effEditClose);
    EXPECT_EQ(host.Children(), 0);
}

TEST_F(KessaX11, ScreenshotEqualsTheOffscreenRender) {
    HostWindow host;
    plugin.Dispatch(effEditOpen, 0, reinterpret_cast<void*>(std::uintptr_t(host.window)));
    plugin.Idle(5);
    const ui::Image shot = Screenshot(EditorWindow(host), "kessa_editor_x11.png");
    ASSERT_EQ(shot.Width(), 522);
    ASSERT_EQ(shot.Height(), 404);

    // The same program in this process, rendered without X.
    AEffect* e = kessa::CreateEffectWithEditor(Callback);
    ASSERT_NE(e, nullptr);
    auto* fx = static_cast<kessa::AParametricEQ*>(static_cast<AudioEffect*>(e->object));
    auto* editor = static_cast<kessa::AParametricEQEditor*>(fx->getEditor());
    e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, 48000.0f); // as the plug-in was set up
    e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0);
    ASSERT_NE(editor->OpenOffscreen(), nullptr);
    for (int i = 0; i < 3; ++i) e->dispatcher(e, effEditIdle, 0, 0, nullptr, 0);
    ui::Image off(editor->GetFrame()->Image());
    cairo_surface_write_to_png(off.Surface(), "kessa_editor_offscreen.png");
    int differ = 0;
    for (int y = 0; y < 404; ++y)
        for (int x = 0; x < 522; ++x)
            if ((shot.Pixel(x, y) & 0xffffff) != (off.Pixel(x, y) & 0xffffff) && ++differ <= 5)
                ADD_FAILURE() << "differs at " << x << "," << y;
    EXPECT_EQ(differ, 0);
    delete fx;
    plugin.Dispatch(effEditClose);
}

TEST_F(KessaX11, ParentDestroyedBeforeCloseCausesNoXError) {
    // In-process, to read the editor connection's error count.
    AEffect* e = kessa::CreateEffectWithEditor(Callback);
    ASSERT_NE(e, nullptr);
    auto* fx = static_cast<kessa::AParametricEQ*>(static_cast<AudioEffect*>(e->object));
    auto* editor = static_cast<kessa::AParametricEQEditor*>(fx->getEditor());
    for (bool idleBetween : {false, true}) {
        HostWindow host;
        ASSERT_EQ(
            e->dispatcher(e, effEditOpen, 0, 0, reinterpret_cast<void*>(std::uintptr_t(host.window)), 0), 1);
        e->dispatcher(e, effEditIdle, 0, 0, nullptr, 0);
        auto* x = dynamic_cast<ui::X11Backend*>(editor->GetFrame()->GetBackend());
        ASSERT_NE(x, nullptr);
        host.Destroy();
        if (idleBetween)
            for (int i = 0; i < 3; ++i) e->dispatcher(e, effEditIdle, 0, 0, nullptr, 0);
        x->Shutdown(); // what effEditClose does, keeping the count readable
        EXPECT_EQ(x->Errors(), 0) << idleBetween;
        e->dispatcher(e, effEditClose, 0, 0, nullptr, 0);
    }
    delete fx;
    // And the real plug-in survives it.
    HostWindow host;
    plugin.Dispatch(effEditOpen, 0, reinterpret_cast<void*>(std::uintptr_t(host.window)));
    plugin.Idle(2);
    host.Destroy();
    plugin.Idle(2);
    plugin.Dispatch(effEditClose);
}

TEST_F(KessaX11, OpenOnANewParentWithoutCloseMovesThePanelThere) {
    // What a host does that recreates its window: the old one destroyed, no effEditClose.
    auto first = std::make_unique<HostWindow>();
    ASSERT_EQ(plugin.Dispatch(effEditOpen, 0, reinterpret_cast<void*>(std::uintptr_t(first->window))), 1);
    plugin.Idle(3);
    first->Destroy();
    first.reset();
    HostWindow second;
    ASSERT_EQ(plugin.Dispatch(effEditOpen, 0, reinterpret_cast<void*>(std::uintptr_t(second.window))), 1);
    plugin.Idle(5);
    ASSERT_EQ(second.Children(), 1);
    const ui::Image shot = Screenshot(EditorWindow(second), "kessa_editor_new_parent.png");
    ASSERT_EQ(shot.Width(), 522);
    int painted = 0; // the host window is white; the panel is not
    for (int y = 0; y < 404; y += 8)
        for (int x = 0; x < 522; x += 8) painted += (shot.Pixel(x, y) & 0xffffff) != 0xffffff;
    EXPECT_GT(painted, 522 * 404 / 64 / 2);
    // One close ends it: the earlier open's window is gone with its host window.
    plugin.Dispatch(effEditClose);
    plugin.Idle();
    EXPECT_EQ(second.Children(), 0);
}

TEST_F(KessaX11, HundredOpenCloseCyclesLeaveNothingBehind) {
    HostWindow host;
    // One cycle first: libraries set up their process-wide state once.
    plugin.Dispatch(effEditOpen, 0, reinterpret_cast<void*>(std::uintptr_t(host.window)));
    plugin.Idle();
    plugin.Dispatch(effEditClose);
    const int files = OpenFiles();
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(plugin.Dispatch(effEditOpen, 0, reinterpret_cast<void*>(std::uintptr_t(host.window))), 1)
            << i;
        plugin.Idle();
        plugin.Dispatch(effEditClose);
    }
    EXPECT_EQ(OpenFiles(), files); // every display connection closed
    EXPECT_EQ(host.Children(), 0); // every window destroyed
}

} // namespace
