// The kit on a real X server (a private Xvfb): a child window in a window the test makes as
// the host would, what is shown equals the off-screen image, input arrives through the
// server, and the host destroying its window first causes no X error.
#include "Frame.h"
#include "X11Backend.h"

#include "HostWindow.h"
#include "Xvfb.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

// The host's side: its own connection and a 300x200 black top-level window.
struct Host : ui::testing::HostWindow {
    Host() : HostWindow(300, 200, Background::Black) {}

    // A synthetic left-button press sent to the frame's window, as the server would deliver it;
    // on the server when this returns.
    void Press(const ui::Frame& frame, int x, int y) {
        xcb_button_press_event_t ev{};
        ev.response_type = XCB_BUTTON_PRESS;
        ev.detail = 1;
        ev.event = static_cast<xcb_window_t>(frame.WindowId());
        ev.event_x = static_cast<std::int16_t>(x);
        ev.event_y = static_cast<std::int16_t>(y);
        ev.same_screen = 1;
        xcb_send_event(c, 0, ev.event, XCB_EVENT_MASK_BUTTON_PRESS, reinterpret_cast<const char*>(&ev));
        Sync();
    }
};

class Painted : public ui::Widget {
public:
    using Widget::Widget;
    void Paint(cairo_t* cr) override {
        cairo_set_source_rgb(cr, 0.2, 0.6, 0.9);
        cairo_paint(cr);
        cairo_set_source_rgb(cr, 1, 1, 0);
        cairo_rectangle(cr, 3, 3, 7, 5);
        cairo_fill(cr);
    }
    void MouseDown(const ui::MouseEvent& e) override { presses.push_back(e.pos); }
    std::vector<ui::Point> presses;
};

class X11 : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = std::make_unique<ui::testing::Xvfb>(120, 10); }
    static void TearDownTestSuite() { server.reset(); }
    void SetUp() override {
        if (!server->Running()) GTEST_SKIP() << "no Xvfb could be started";
    }
    static std::unique_ptr<ui::testing::Xvfb> server;
};
std::unique_ptr<ui::testing::Xvfb> X11::server;

// Waits (by idling, as a host would) until cond holds; false after many tries.
template <class F> bool IdleUntil(ui::Frame& f, F cond) {
    for (int i = 0; i < 500; ++i) {
        f.Idle();
        if (cond()) return true;
        usleep(10000);
    }
    return false;
}

TEST_F(X11, WindowShowsExactlyTheOffscreenImage) {
    Host host;
    ui::Frame frame(120, 80);
    frame.Add<Painted>(ui::Rect{10, 20, 40, 30});
    ASSERT_TRUE(frame.OpenX11(host.window));
    frame.Idle();
    auto* x = static_cast<ui::X11Backend*>(frame.GetBackend());
    // Read the window's pixels through the host's connection.
    host.Sync();
    auto* img = xcb_get_image_reply(
        host.c, xcb_get_image(host.c, XCB_IMAGE_FORMAT_Z_PIXMAP, x->Window(), 0, 0, 120, 80, ~0u), nullptr);
    ASSERT_NE(img, nullptr);
    const auto* px = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(img));
    cairo_surface_t* s = frame.Image();
    cairo_surface_flush(s);
    int differ = 0;
    for (int y = 0; y < 80; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(s) +
                                                                 y * cairo_image_surface_get_stride(s));
        for (int i = 0; i < 120; ++i) differ += (px[y * 120 + i] & 0xffffff) != (row[i] & 0xffffff);
    }
    free(img);
    EXPECT_EQ(differ, 0);
    EXPECT_EQ(x->Errors(), 0);
}

TEST_F(X11, PressesArriveThroughTheServer) {
    Host host;
    ui::Frame frame(120, 80);
    auto* w = frame.Add<Painted>(ui::Rect{10, 20, 40, 30});
    ASSERT_TRUE(frame.OpenX11(host.window));
    frame.Idle();
    host.Press(frame, 15, 25);
    EXPECT_TRUE(IdleUntil(frame, [&] { return !w->presses.empty(); }));
    ASSERT_FALSE(w->presses.empty());
    EXPECT_EQ(w->presses[0], (ui::Point{5, 5}));
}

TEST_F(X11, InputReachesAnIdleThatDrawsWithoutAReadOfItsOwn) {
    Host host;
    ui::Frame frame(120, 80);
    auto* w = frame.Add<Painted>(ui::Rect{10, 20, 40, 30});
    ASSERT_TRUE(frame.OpenX11(host.window));
    frame.Idle();
    frame.Idle();
    host.Press(frame, 15, 25);
    usleep(100000); // on its way to our connection, as between two ticks
    // A busy idle (meters, scope) takes the press in while sending its drawing, and handles
    // it before it returns.
    w->Invalidate({0, 0, 4, 4});
    frame.Idle();
    ASSERT_EQ(w->presses.size(), 1u);
    EXPECT_EQ(w->presses[0], (ui::Point{5, 5}));
}

TEST_F(X11, ParentDestroyedBeforeCloseCausesNoErrorAndNoDraw) {
    Host host;
    ui::Frame frame(120, 80);
    auto* w = frame.Add<Painted>(ui::Rect{10, 20, 40, 30});
    ASSERT_TRUE(frame.OpenX11(host.window));
    frame.Idle();
    auto* x = static_cast<ui::X11Backend*>(frame.GetBackend());
    host.Destroy();
    // Idle after the destruction: the window is noticed gone, nothing is drawn into it.
    w->Invalidate();
    EXPECT_TRUE(IdleUntil(frame, [&] { return !x->Alive(); }));
    x->Shutdown();
    EXPECT_EQ(x->Errors(), 0);
    frame.Close();
}

TEST_F(X11, ParentDestroyedWithoutAnIdleBeforeCloseCausesNoError) {
    Host host;
    ui::Frame frame(120, 80);
    ASSERT_TRUE(frame.OpenX11(host.window));
    frame.Idle();
    host.Destroy();
    // Closed at once, with no idle in between: the close itself must notice.
    auto* x = static_cast<ui::X11Backend*>(frame.GetBackend());
    x->Shutdown();
    EXPECT_EQ(x->Errors(), 0);
    frame.Close();
}

TEST_F(X11, ParentDestroyedWhileASmallFrameIsOnItsWayCausesNoError) {
    Host host;
    ui::Frame frame(120, 80);
    auto* w = frame.Add<Painted>(ui::Rect{10, 20, 12, 10});
    ASSERT_TRUE(frame.OpenX11(host.window));
    frame.Idle(); // the first frame
    frame.Idle(); // the window's first expose
    auto* x = static_cast<ui::X11Backend*>(frame.GetBackend());
    // While the host holds the server, our drawing waits in the server's queue: the host's
    // destruction goes first, whatever the timing.
    xcb_grab_server(host.c);
    host.Sync();
    w->Invalidate();
    auto idle = std::async(std::launch::async, [&] { frame.Idle(); });
    const bool returned = idle.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    host.Destroy();
    xcb_ungrab_server(host.c);
    host.Sync();
    idle.wait();
    EXPECT_TRUE(returned) << "a small frame waited for the server";
    EXPECT_TRUE(IdleUntil(frame, [&] { return !x->Alive(); }));
    x->Shutdown();
    EXPECT_EQ(x->Errors(), 0);
    frame.Close();
}

TEST_F(X11, OpenFailsCleanlyForAMissingParent) {
    ui::Frame frame(50, 50);
    EXPECT_FALSE(frame.OpenX11(0));
    EXPECT_FALSE(frame.OpenX11(0x7fffff0));
    EXPECT_FALSE(frame.IsOpen());
}

TEST_F(X11, RepeatedOpenAndCloseLeavesNothingBehind) {
    Host host;
    ui::Frame frame(60, 40);
    frame.Add<Painted>(ui::Rect{0, 0, 60, 40});
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(frame.OpenX11(host.window)) << i;
        frame.Idle();
        frame.Close();
    }
    // The host's window has no children left.
    auto* tree = xcb_query_tree_reply(host.c, xcb_query_tree(host.c, host.window), nullptr);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->children_len, 0);
    free(tree);
}

} // namespace
