// The main dialog and a plug-in's editor window on a desktop: a private Xvfb with a real window
// manager (openbox), Qt's X11 platform. What the window manager makes of the windows is read
// back from the X server: stacking, transient owners, states and frames.
#include "DialogFixture.h"

#include "CIsolatedHost.h"
#include "CLv2Host.h"
#include "CPlainEditor.h"
#include "CVstDlg.h"
#include "CVstHost.h"
#include "Lv2World.h"

#include "TopLevelWindow.h"
#include "Xvfb.h"
#include "private_home.h"

#include <lilv/lilv.h>

#include <QApplication>
#include <QCheckBox>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <csignal>
#include <dlfcn.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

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

const char* const kEditorFixture = TAVI_EDITOR_FIXTURE_DIR "/editor_400x300.so";

// One connection of the test's own to the server, to read what the window manager did.
class X {
public:
    X() : c_(xcb_connect(nullptr, nullptr)) {
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    }
    ~X() { xcb_disconnect(c_); }

    xcb_atom_t Atom(const char* name) {
        auto* r = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, std::strlen(name), name), nullptr);
        const xcb_atom_t a = r ? r->atom : 0;
        free(r);
        return a;
    }
    std::vector<uint32_t> Property(xcb_window_t w, const char* name, xcb_atom_t type) {
        auto* r = xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, Atom(name), type, 0, 1024), nullptr);
        std::vector<uint32_t> values;
        if (r && r->format == 32) {
            auto* v = static_cast<uint32_t*>(xcb_get_property_value(r));
            values.assign(v, v + xcb_get_property_value_length(r) / 4);
        }
        free(r);
        return values;
    }
    bool WindowManagerUp() { return !Property(root_, "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW).empty(); }
    // Client windows, bottom to top.
    std::vector<uint32_t> Stacking() { return Property(root_, "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW); }
    xcb_window_t TransientFor(xcb_window_t w) {
        const auto v = Property(w, "WM_TRANSIENT_FOR", XCB_ATOM_WINDOW);
        return v.empty() ? 0 : v[0];
    }
    bool HasState(xcb_window_t w, const char* state) {
        const xcb_atom_t a = Atom(state);
        for (uint32_t s : Property(w, "_NET_WM_STATE", XCB_ATOM_ATOM))
            if (s == a) return true;
        return false;
    }
    // The top-level window that holds w (the window manager's frame around it).
    xcb_window_t TopLevel(xcb_window_t w) {
        for (;;) {
            auto* t = xcb_query_tree_reply(c_, xcb_query_tree(c_, w), nullptr);
            if (!t) return 0;
            const xcb_window_t parent = t->parent;
            free(t);
            if (parent == root_ || parent == 0) return w;
            w = parent;
        }
    }
    // A top-level window's place on the screen (its frame's, for a framed window).
    QRect Geometry(xcb_window_t w) {
        QRect r;
        if (auto* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w), nullptr)) {
            r = QRect(g->x, g->y, g->width + 2 * g->border_width, g->height + 2 * g->border_width);
            free(g);
        }
        return r;
    }
    // The top-level window the mouse meets at a point of the screen.
    xcb_window_t TopLevelAt(int x, int y) {
        xcb_warp_pointer(c_, XCB_NONE, root_, 0, 0, 0, 0, static_cast<int16_t>(x), static_cast<int16_t>(y));
        auto* p = xcb_query_pointer_reply(c_, xcb_query_pointer(c_, root_), nullptr);
        const xcb_window_t child = p ? p->child : 0;
        free(p);
        return child;
    }

private:
    xcb_connection_t* c_;
    xcb_window_t root_;
};

// Position in the stacking list; -1 when the window manager does not list it.
int StackPosition(X& x, WId w) {
    const auto s = x.Stacking();
    for (size_t i = 0; i < s.size(); ++i)
        if (s[i] == w) return static_cast<int>(i);
    return -1;
}

class DesktopTest : public DialogFixture {
protected:
    // The dialog shown with its frame's top-left at `at`, streaming through the editor fixture.
    CTaviDlg& ShowStreaming(QPoint at) {
        AddPluginFile(kEditorFixture, "Editor");
        WriteFile("Config.ini", "[Control]\nUseVst=1\n");
        CTaviDlg& d = Init();
        d.move(at);
        d.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&d));
        // The frame is known once the window manager has put its decorations around.
        EXPECT_TRUE(QTest::qWaitFor([&] { return d.frameGeometry() != d.geometry(); }, 10000));
        StartLoaded(d);
        EXPECT_NE(d.VstHost(), nullptr);
        return d;
    }
    CVstDlg* OpenEditorWindow(CTaviDlg& d) {
        d.OnPluginSettings();
        CVstDlg* editor = d.Editor();
        EXPECT_NE(editor, nullptr);
        if (!editor) return nullptr;
        EXPECT_TRUE(QTest::qWaitForWindowExposed(editor));
        EXPECT_TRUE(QTest::qWaitFor([&] { return editor->frameGeometry() != editor->geometry(); }, 10000));
        return editor;
    }
};

TEST_F(DesktopTest, TheEditorOpensBesideTheDialogNotOverIt) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Room on the right; then the dialog at the right edge: room on the left only.
    for (const QPoint at : {QPoint(40, 60), QPoint(screen.right() - 640, 60)}) {
        SCOPED_TRACE(at.x());
        CTaviDlg& d = ShowStreaming(at);
        CVstDlg* editor = OpenEditorWindow(d);
        ASSERT_NE(editor, nullptr);
        QTest::qWait(300); // the window manager places what it was asked to
        const QRect dialog = d.frameGeometry(), frame = editor->frameGeometry();
        EXPECT_FALSE(frame.intersects(dialog))
            << "editor " << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
        EXPECT_TRUE(screen.contains(frame));
        EXPECT_EQ(at.x() < screen.width() / 2, frame.left() > dialog.right());
        EXPECT_EQ(frame.top(), dialog.top()); // side by side
        d.OnStop();
        dlg_.reset();
    }
}

TEST_F(DesktopTest, TopMostKeepsTheEditorAboveTheDialogAndUsable) {
    CTaviDlg& d = ShowStreaming(QPoint(300, 200));
    CVstDlg* editor = OpenEditorWindow(d);
    ASSERT_NE(editor, nullptr);
    X x;
    const WId dialogWindow = d.winId();
    auto* topMost = d.Item<QCheckBox>(CTaviDlg::kTopMost);

    for (const bool on : {true, false}) {
        SCOPED_TRACE(on ? "topmost" : "not topmost");
        topMost->click();
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return x.HasState(d.winId(), "_NET_WM_STATE_ABOVE") == on; }, 10000));
        QTest::qWait(300);
        // The same window, still the editor's owner, with the editor above it.
        EXPECT_EQ(d.winId(), dialogWindow);
        EXPECT_EQ(x.TransientFor(editor->winId()), dialogWindow);
        EXPECT_TRUE(editor->isVisible());
        EXPECT_GT(StackPosition(x, editor->winId()), StackPosition(x, dialogWindow));
        // Where the dialog and the editor overlap, the mouse meets the editor.
        QRect both = d.frameGeometry().intersected(editor->frameGeometry());
        if (both.isEmpty()) {
            editor->move(d.frameGeometry().center());
            QTest::qWait(300);
            both = d.frameGeometry().intersected(editor->frameGeometry());
        }
        ASSERT_FALSE(both.isEmpty());
        EXPECT_EQ(x.TopLevelAt(both.center().x(), both.center().y()), x.TopLevel(editor->winId()));
    }
    d.OnStop();
}

// A real plug-in with only a Gtk UI (Calf's reverb) run in Tavi's own process, where Gtk UIs are
// not offered, gets the plain editor: beside the dialog, in the dialog's skin, its rows on screen
// and readable. Screenshots go to plain-editor-shots/.
TEST_F(DesktopTest, ThePlainEditorWearsTheDialogsSkin) {
    const std::string bundle = "/usr/lib/lv2/calf.lv2";
    if (!std::filesystem::exists(bundle + "/manifest.ttl")) GTEST_SKIP() << "calf-plugins is not installed";
    ASSERT_TRUE(lv2world::LoadBundle(bundle));
    // The units' symbols, which an installed Tavi finds on the standard LV2 path.
    lv2world::LoadBundle("/usr/lib/lv2/units.lv2");
    LilvNode* units = lilv_new_uri(lv2world::World(), "http://lv2plug.in/ns/extensions/units");
    lilv_world_load_resource(lv2world::World(), units);
    lilv_node_free(units);
    std::filesystem::copy(TAVI_BUILD_DIR "/Skins", "Skins");
    const std::filesystem::path shots = TAVI_TEST_OUTPUT_DIR "/plain-editor-shots";
    std::filesystem::create_directories(shots);

    CTaviDlg& d = Init();
    d.move(40, 60);
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    CLv2Host host;
    ASSERT_TRUE(host.Load("http://calf.sourceforge.net/plugins/Reverb")) << host.LoadFailure();
    CVstDlg* editor = nullptr;
    OpenEditor(host, editor, &d);
    ASSERT_NE(editor, nullptr);
    ASSERT_NE(editor->PlainEditor(), nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(editor));
    EXPECT_TRUE(QTest::qWaitFor([&] { return editor->frameGeometry() != editor->geometry(); }, 10000));
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QTest::qWait(300);
    EXPECT_TRUE(screen.contains(editor->frameGeometry()));
    EXPECT_FALSE(editor->frameGeometry().intersects(d.frameGeometry()));

    for (const int skin : {0, 3, 1}) {
        SCOPED_TRACE(skin);
        d.ChooseSkin(skin);
        ASSERT_EQ(d.Skin(), skin);
        QTest::qWait(400);
        const std::string file = (shots / ("calf_reverb_skin" + std::to_string(skin) + ".png")).string();
        const std::string command = "import -window root " + file + " 2>/dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    }
    DestroyEditor(editor);
    host.Unload();

    // Many controls: the rows scroll inside a window that fits the screen.
    ASSERT_TRUE(host.Load("http://calf.sourceforge.net/plugins/MultibandCompressor")) << host.LoadFailure();
    ASSERT_GT(host.ParameterCount(), 30);
    d.ChooseSkin(5);
    OpenEditor(host, editor, &d);
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(editor));
    QTest::qWait(400);
    EXPECT_TRUE(screen.contains(editor->frameGeometry()));
    auto* scroll = editor->PlainEditor()->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    EXPECT_TRUE(scroll->verticalScrollBar()->isVisible());
    const std::string file = (shots / "calf_multiband_skin5.png").string();
    EXPECT_EQ(std::system(("import -window root " + file + " 2>/dev/null").c_str()), 0);
    DestroyEditor(editor);
    host.Unload();
}

// An owner window for an editor, shown at `at` and framed.
void ShowOwner(X& x, QWidget& owner, QPoint at) {
    owner.resize(300, 200);
    owner.move(at);
    owner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return x.TopLevel(owner.winId()) != owner.winId(); }, 10000));
}

// Shown and framed by the window manager (read from the server: Qt may learn the frame late).
void WaitFramed(X& x, CVstDlg& editor) {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return x.TopLevel(editor.winId()) != editor.winId(); }, 10000));
}

void Screenshot(const std::string& name) {
    const std::filesystem::path shots = TAVI_TEST_OUTPUT_DIR "/editor-window-shots";
    std::filesystem::create_directories(shots);
    const std::string command = "import -window root " + (shots / name).string() + " 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

// The user drags the editor window's border: the window manager gets the size (as xdotool asks
// it) and holds it to the window's size hints. A resizable LV2 UI takes it and reports it; a
// VST 2 editor keeps its rectangle.
TEST_F(DesktopTest, AResizableEditorTakesTheUsersSizeAFixedOneKeepsItsOwn) {
    struct Case {
        const char* name;
        std::string location;
        bool lv2, resizable;
    };
    const Case cases[] = {
        {"fixture_ui", TAVI_LV2_UI_FIXTURE_DIR "/ui.lv2", true, true},
        {"lsp_compressor", "http://lsp-plug.in/plugins/lv2/compressor_stereo", true, true},
        {"vst_editor", kEditorFixture, false, false},
    };
    X x;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.location.find("lsp-plug.in") != std::string::npos &&
            !lv2world::LoadBundle("/usr/lib/lv2/lsp-plugins.lv2")) {
            std::printf("lsp-plugins is not installed: %s skipped\n", c.name);
            continue;
        }
        QWidget owner;
        ASSERT_NO_FATAL_FAILURE(ShowOwner(x, owner, QPoint(40, 60)));
        std::unique_ptr<IEffectHost> host;
        if (c.lv2) {
            host = std::make_unique<CLv2Host>();
        } else {
            host = std::make_unique<CVstHost>();
        }
        ASSERT_TRUE(host->Load(c.location.c_str())) << host->LoadFailure();
        EXPECT_EQ(host->EditorResizable(), c.resizable);
        CVstDlg* editor = nullptr;
        OpenEditor(*host, editor, &owner);
        ASSERT_NE(editor, nullptr);
        ASSERT_TRUE(editor->IsEditorOpen());
        ASSERT_NO_FATAL_FAILURE(WaitFramed(x, *editor));
        QTest::qWait(300);
        const QSize before = editor->size(), asked = before + QSize(150, 100);
        const std::string command = "xdotool windowsize " + std::to_string(editor->winId()) + " " +
                                    std::to_string(asked.width()) + " " + std::to_string(asked.height());
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        if (c.resizable) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return editor->size() == asked; }, 5000))
                << editor->width() << "x" << editor->height();
            int width = 0, height = 0;
            EXPECT_TRUE(QTest::qWaitFor(
                [&] { return host->EditorSize(width, height) && QSize(width, height) == asked; }, 5000))
                << "the UI reports " << width << "x" << height;
            QTest::qWait(200); // still so: the window does not spring back
            EXPECT_EQ(editor->size(), asked);
        } else {
            QTest::qWait(500);
            EXPECT_EQ(editor->size(), before);
        }
        QTest::qWait(300);
        Screenshot(std::string(c.name) + "_resized.png");
        DestroyEditor(editor);
    }
}

// A UI that zooms itself (asks the host for a larger size) near the screen's right edge: the
// grown window is moved back inside the screen.
TEST_F(DesktopTest, AnEditorThatGrowsPastTheScreensEdgeComesBackOnScreen) {
    // The owner placed so that the editor (320 x 200) opens on its right, near the screen's edge.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    X x;
    QWidget owner;
    ASSERT_NO_FATAL_FAILURE(ShowOwner(x, owner, QPoint(screen.right() - 700, 600)));
    CLv2Host host;
    ASSERT_TRUE(host.Load(TAVI_LV2_UI_FIXTURE_DIR "/ui.lv2")) << host.LoadFailure();
    CVstDlg* editor = nullptr;
    OpenEditor(host, editor, &owner);
    ASSERT_NE(editor, nullptr);
    ASSERT_NO_FATAL_FAILURE(WaitFramed(x, *editor));
    QTest::qWait(300);
    auto frame = [&] { return x.Geometry(x.TopLevel(editor->winId())); };
    const QRect before = frame();
    ASSERT_GT(before.left(), screen.right() - 900) << "it would not grow past the edge";
    void* library = dlopen(TAVI_LV2_UI_FIXTURE_DIR "/ui.lv2/ui_ui.so", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    auto* probe = reinterpret_cast<FixtureUiProbe* (*)()>(dlsym(library, "tavi_fixture_ui_probe"))();
    probe->askWidth = 900;
    probe->askHeight = 500;
    EXPECT_TRUE(QTest::qWaitFor([&] { return editor->size() == QSize(900, 500); }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return screen.contains(frame()); }, 5000))
        << frame().x() << "," << frame().y() << " " << frame().width() << "x" << frame().height();
    EXPECT_EQ(frame().top(), before.top()); // only as far as it must
    QTest::qWait(300);
    Screenshot("grown_back_on_screen.png");
    DestroyEditor(editor);
    dlclose(library);
}

// UIs in windows of their own from their plug-in host process (Calf's Gtk UI, x42's external
// UI): beside the dialog, owned by it and above it, titled with the plug-in's name; the window
// manager's close closes the editor. Screenshots go to own-window-shots/.
TEST_F(DesktopTest, UisInWindowsOfTheirOwnShowBesideTheDialog) {
    const struct {
        const char* name;
        const char* uri;
        const char* installed;
    } cases[] = {{"calf_reverb_gtk", "http://calf.sourceforge.net/plugins/Reverb", "/usr/lib/lv2/calf.lv2"},
                 {"x42_vu_meter_external", "http://gareus.org/oss/lv2/meters#VUstereo", "/usr/lib/lv2/meters.lv2"}};
    CTaviDlg& d = Init();
    d.move(40, 60);
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    ASSERT_TRUE(QTest::qWaitFor([&] { return d.frameGeometry() != d.geometry(); }, 10000));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!std::filesystem::exists(std::string(c.installed) + "/manifest.ttl")) continue; // not installed
        CIsolatedHost host;
        setenv("LV2_PATH", "/usr/lib/lv2", 1); // for the plug-in's process only
        const bool loaded = host.Load(c.uri);
        setenv("LV2_PATH", "", 1);
        ASSERT_TRUE(loaded) << host.LoadFailure();
        CVstDlg* editor = nullptr;
        OpenEditor(host, editor, &d);
        ASSERT_NE(editor, nullptr);
        ASSERT_TRUE(editor->IsEditorOpen());
        EXPECT_TRUE(editor->HasOwnWindow());
        EXPECT_FALSE(editor->isVisible());

        X x;
        xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
        const std::string title = host.Name();
        xcb_window_t ui = 0;
        for (int k = 0; k < 200 && !ui; ++k) {
            QTest::qWait(20);
            for (const std::uint32_t w : x.Stacking())
                if (ui::testing::TopLevelWindow::Property(connection, w, "_NET_WM_NAME") == title) ui = w;
        }
        ASSERT_NE(ui, 0u) << "the window manager has no window titled " << title;
        QTest::qWait(500); // placed and drawn
        EXPECT_EQ(x.TransientFor(ui), d.winId());
        EXPECT_GT(StackPosition(x, ui), StackPosition(x, d.winId()));
        QRect frame;
        if (auto* g = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, x.TopLevel(ui)), nullptr)) {
            frame = QRect(g->x, g->y, g->width, g->height);
            free(g);
        }
        EXPECT_FALSE(frame.intersects(d.frameGeometry()))
            << "UI " << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
        EXPECT_TRUE(QGuiApplication::primaryScreen()->geometry().contains(frame));
        const std::filesystem::path shots = TAVI_TEST_OUTPUT_DIR "/own-window-shots";
        std::filesystem::create_directories(shots);
        const std::string shot =
            "import -window root " + (shots / (std::string(c.name) + ".png")).string() + " 2>/dev/null";
        EXPECT_EQ(std::system(shot.c_str()), 0) << shot;

        ui::testing::TopLevelWindow::Send(connection, ui, "WM_PROTOCOLS", 0); // its close button
        EXPECT_TRUE(QTest::qWaitFor([&] { return !editor->IsEditorOpen(); }, 3000));
        xcb_disconnect(connection);
        DestroyEditor(editor);
        host.Unload();
    }
}

} // namespace

int main(int argc, char** argv) {
    // Taller than the dialog placed at the tests' heights, so the window manager never moves it to fit.
    ui::testing::Xvfb server(120, 10, "1600x1400x24");
    if (!server.Running()) {
        std::fprintf(stderr, "no Xvfb could be started; skipped\n");
        return 0;
    }
    const pid_t wm = fork();
    if (wm == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (FILE* f = std::freopen("/dev/null", "w", stderr)) (void)f;
        if (FILE* f = std::freopen("/dev/null", "w", stdout)) (void)f;
        execlp("openbox", "openbox", static_cast<char*>(nullptr));
        _exit(127);
    }
    {
        // The window manager announces itself on the root window.
        X x;
        bool up = false;
        for (int i = 0; i < 400 && !up; ++i) {
            up = x.WindowManagerUp();
            if (!up) usleep(50000);
        }
        if (!up) {
            std::fprintf(stderr, "openbox did not start\n");
            kill(wm, SIGTERM);
            return 1;
        }
    }
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    // No installed LV2 plug-in joins the list: the editor fixture is the first by name.
    setenv("LV2_PATH", "", 1);
    setenv("XDG_CACHE_HOME", (testing::TempDir() + "tavi-test-cache").c_str(), 1); // not the user's
    int status = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        status = RUN_ALL_TESTS();
    }
    kill(wm, SIGTERM);
    waitpid(wm, nullptr, 0);
    return status;
}
