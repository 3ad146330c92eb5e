// Varnel's editor on a real X server (a private Xvfb): opened in a plain window the test
// makes as a host would, clicked and dragged through the server with XTest, and captured with
// ImageMagick's import; the capture must equal an off-screen render of the same state.
#include "TeomaEditor.h"
#include "TeomaReverbPlugin.h"

#include "HostWindow.h"
#include "Xvfb.h"
#include "OffscreenBackend.h"
#include "X11Backend.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

// Last: Xlib's macros (None, Bool, Status ...) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

std::vector<VstInt32> automated;

VstIntPtr recordingHost(AEffect*, VstInt32 opcode, VstInt32 index, VstIntPtr, void*, float) {
    if (opcode == audioMasterAutomate) automated.push_back(index);
    return opcode == audioMasterVersion ? 2400 : 0;
}

struct Effect {
    AEffect* record = createVarnel(recordingHost);
    ~Effect() {
        if (record) dispatch(effClose);
    }
    VstIntPtr dispatch(VstInt32 opcode, VstIntPtr value = 0, void* ptr = nullptr) {
        return record->dispatcher(record, opcode, 0, value, ptr, 0.0f);
    }
    TeomaReverbPlugin* effect() const {
        return static_cast<TeomaReverbPlugin*>(static_cast<AudioEffect*>(record->object));
    }
    TeomaEditor* editor() const { return effect()->teomaEditor(); }
};

class VarnelX11 : public testing::Test {
protected:
    static void SetUpTestSuite() { server = std::make_unique<ui::testing::Xvfb>(130, 10); }
    static void TearDownTestSuite() { server.reset(); }
    void SetUp() override {
        if (!server->Running()) GTEST_SKIP() << "no Xvfb could be started on :130..:139";
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        int event, error, major, minor;
        ASSERT_TRUE(XTestQueryExtension(display, &event, &error, &major, &minor));
        host = std::make_unique<ui::testing::HostWindow>(430, 110, ui::testing::HostWindow::Background::Black);
        parent = host->window;
    }
    void TearDown() override {
        host.reset();
        if (display) XCloseDisplay(display);
    }

    // Idles the editor as a host does (every 10 ms here) until cond holds.
    template <class F> bool idleUntil(Effect& fx, F cond) {
        for (int i = 0; i < 500; ++i) {
            fx.dispatch(effEditIdle);
            if (cond()) return true;
            usleep(10000);
        }
        return false;
    }
    // Pointer moves and buttons as the user's, at panel coordinates of the host's window.
    void pointerTo(int x, int y) {
        int rx = 0, ry = 0;
        Window child;
        XTranslateCoordinates(display, parent, DefaultRootWindow(display), x, y, &rx, &ry, &child);
        XTestFakeMotionEvent(display, -1, rx, ry, CurrentTime);
        XSync(display, False);
    }
    void button(bool down) {
        XTestFakeButtonEvent(display, 1, down ? True : False, CurrentTime);
        XSync(display, False);
    }

    static std::unique_ptr<ui::testing::Xvfb> server;
    Display* display = nullptr; // XTest's, and for asking the server
    std::unique_ptr<ui::testing::HostWindow> host;
    Window parent = 0;
};
std::unique_ptr<ui::testing::Xvfb> VarnelX11::server;

// The pixels of a PNG file as 0xRRGGBB, row after row; empty when it cannot be read.
std::vector<std::uint32_t> readPng(const std::string& path, int& width, int& height) {
    std::vector<std::uint32_t> out;
    cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
        width = cairo_image_surface_get_width(s);
        height = cairo_image_surface_get_height(s);
        const unsigned char* data = cairo_image_surface_get_data(s);
        for (int y = 0; y < height; ++y) {
            const auto* row =
                reinterpret_cast<const std::uint32_t*>(data + y * cairo_image_surface_get_stride(s));
            for (int x = 0; x < width; ++x) out.push_back(row[x] & 0xffffff);
        }
    }
    cairo_surface_destroy(s);
    return out;
}

TEST_F(VarnelX11, ClicksAndDragsThroughTheServerAndTheScreenMatchesTheOffscreenRender) {
    automated.clear();
    Effect fx;
    ASSERT_NE(fx.record, nullptr);
    ASSERT_TRUE(fx.record->flags & effFlagsHasEditor);
    // As a host opens an editor: open with its window, then read the size.
    ASSERT_EQ(fx.dispatch(effEditOpen, 0, host->Ptr()), 1);
    ERect* rect = nullptr;
    fx.dispatch(effEditGetRect, 0, &rect);
    ASSERT_NE(rect, nullptr);
    EXPECT_EQ(rect->right - rect->left, 430);
    EXPECT_EQ(rect->bottom - rect->top, 110);
    TeomaEditor* editor = fx.editor();
    auto* backend = static_cast<ui::X11Backend*>(editor->frame()->GetBackend());
    ASSERT_NE(backend, nullptr);
    ASSERT_TRUE(idleUntil(fx, [&] {
        XWindowAttributes a;
        return XGetWindowAttributes(display, backend->Window(), &a) && a.map_state == IsViewable;
    }));

    // Right arrow: pressed it shows lit and selects Predelay; released it goes dim.
    pointerTo(120, 88);
    button(true);
    EXPECT_TRUE(idleUntil(fx, [&] { return editor->selection() == 2; }));
    EXPECT_EQ(editor->rightArrow()->Value(), 1.0f);
    button(false);
    EXPECT_TRUE(idleUntil(fx, [&] { return editor->rightArrow()->Value() == 0.0f; }));
    EXPECT_EQ(editor->lcdName(0)->Text(), "Predly");

    // Knob dragged 30 pixels up: Predelay (the selection) grows by 30/200.
    TeomaReverbPlugin* effect = fx.effect();
    const float predelay = effect->getParameter(teoma::kPredelay);
    pointerTo(51, 53);
    button(true);
    idleUntil(fx, [] { return true; });
    for (int dy = 5; dy <= 30; dy += 5) {
        pointerTo(51, 53 - dy);
        const float want = predelay + static_cast<float>(dy) / ui::AnimatedKnob::kDragRange;
        EXPECT_TRUE(idleUntil(fx, [&] { return effect->getParameter(teoma::kPredelay) >= want - 1e-5f; }))
            << dy;
    }
    button(false);
    idleUntil(fx, [] { return true; });
    EXPECT_NEAR(effect->getParameter(teoma::kPredelay), predelay + 30.0f / ui::AnimatedKnob::kDragRange,
                1e-5);
    ASSERT_FALSE(automated.empty());
    EXPECT_EQ(automated.back(), 100);

    // Let the last repaint reach the server, then capture the editor's window.
    for (int i = 0; i < 5; ++i) fx.dispatch(effEditIdle);
    XSync(display, False);
    const std::string shot = std::string(VARNEL_SHOT_DIR) + "/varnel_editor_x11.png";
    std::remove(shot.c_str());
    const std::string command = "import -display " + server->Name() + " -window " +
                                std::to_string(backend->Window()) + " PNG24:" + shot;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    int w = 0, h = 0;
    const std::vector<std::uint32_t> screen = readPng(shot, w, h);
    ASSERT_EQ(w, 430);
    ASSERT_EQ(h, 110);

    // The same state rendered off-screen by a second instance.
    Effect twin;
    for (VstInt32 i = 0; i < teoma::kNumParameters; ++i)
        twin.record->setParameter(twin.record, i, effect->getParameter(i));
    ui::OffscreenBackend* offscreen = twin.editor()->openOffscreen();
    ASSERT_NE(offscreen, nullptr);
    offscreen->Press({120, 88});
    twin.dispatch(effEditIdle);
    offscreen->Release({120, 88});
    twin.dispatch(effEditIdle);
    ASSERT_EQ(twin.editor()->selection(), 2);
    const ui::Image rendered(twin.editor()->frame()->Image());
    int differ = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) differ += screen[y * w + x] != (rendered.Pixel(x, y) & 0xffffff);
    EXPECT_EQ(differ, 0);

    // What the capture must show: ink of the selected name in the LCD's first column, and
    // the knob turned away from its starting frame.
    int ink = 0;
    for (int y = 34; y < 47; ++y)
        for (int x = 142; x < 183; ++x) {
            const std::uint32_t p = screen[y * w + x];
            ink += ((p >> 16 & 0xff) + (p >> 8 & 0xff) + (p & 0xff)) < 3 * 120;
        }
    EXPECT_GT(ink, 30);
    EXPECT_NE(editor->knob()->Frame(), 0);

    EXPECT_EQ(backend->Errors(), 0);
    fx.dispatch(effEditClose); // the backend goes with it
    Window root, up, *children = nullptr;
    unsigned count = 0;
    ASSERT_TRUE(XQueryTree(display, parent, &root, &up, &children, &count));
    if (children) XFree(children);
    EXPECT_EQ(count, 0u); // the editor's window is gone with the close
}

} // namespace
