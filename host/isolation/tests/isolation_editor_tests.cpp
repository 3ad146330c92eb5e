// Editors across processes, on a private X server: the host process opens the plug-in's editor
// inside a window of this process and keeps it alive with its own idle calls; a host process
// that dies with its editor open is reported so the empty window can go.
#include "CIsolatedHost.h"
#include "PluginProcess.h"
#include "Xvfb.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

std::unique_ptr<ui::testing::Xvfb> server;

class IsolatedEditor : public testing::TestWithParam<const char*> {
protected:
    static void SetUpTestSuite() { server = std::make_unique<ui::testing::Xvfb>(150, 10); }
    static void TearDownTestSuite() { server.reset(); }
    void SetUp() override {
        isolation::PluginProcess::SetHelperPath(TAVI_PLUGHOST);
        if (!server->Running()) GTEST_SKIP() << "no Xvfb could be started on :150..:159";
        if (access(GetParam(), R_OK) != 0) GTEST_SKIP() << GetParam() << " is not installed";
        connection = xcb_connect(nullptr, nullptr);
        ASSERT_FALSE(xcb_connection_has_error(connection));
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        window = xcb_generate_id(connection);
        const std::uint32_t black = screen->black_pixel;
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 800, 600, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, &black);
        xcb_map_window(connection, window);
        xcb_flush(connection);
    }
    void TearDown() override {
        if (!connection) return;
        xcb_destroy_window(connection, window);
        xcb_disconnect(connection);
    }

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

    xcb_connection_t* connection = nullptr;
    xcb_window_t window = 0;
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

} // namespace
