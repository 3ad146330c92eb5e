// The dialog answers every click at once, whatever its plug-ins do: its thread never waits on a
// plug-in process, a restart or a load. Each case drives the dialog (offscreen) with a hostile
// plug-in; a click is queued as the window system queues a user's and counts from then until the
// control map shows what it did. Clicks follow each other without a pause, so that whatever holds
// the dialog's thread (a timer's tick, an editor's idle call) holds a click waiting.
#include "DialogFixture.h"

#include "CEffectChain.h"
#include "CIsolatedHost.h"
#include "CStreamEngine.h"
#include "CVstDlg.h"
#include "control_map.h"
#include "plugin_manager.h"

#include <QAbstractButton>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <map>
#include <sstream>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A click is late beyond these: the faults this guards against held the dialog for seconds.
constexpr double kMedianBoundMs = 100;
constexpr double kAnyBoundMs = 1000;

// What the control map shows of each control, and the status line.
struct Map {
    struct Control {
        bool enabled = false;
        bool checked = false;
    };
    std::map<int, Control> controls;
    std::string status;
    bool Enabled(int id) const { return controls.count(id) && controls.at(id).enabled; }
    bool Checked(int id) const { return controls.count(id) && controls.at(id).checked; }
};

Map ReadMap(CTaviDlg& d, const std::string& path) {
    WriteControlMap(d, QString::fromStdString(path));
    Map map;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "control") {
            int id = 0, x, y, w, h, enabled = 0, visible, checked = 0;
            words >> id >> x >> y >> w >> h >> enabled >> visible >> checked;
            map.controls[id] = {enabled != 0, checked != 0};
        } else if (kind == "status") {
            map.status = line.substr(7);
        }
    }
    return map;
}

class Clicker {
public:
    Clicker(CTaviDlg& d, std::string map) : d_(d), map_(std::move(map)) {}

    // Queues a click on the control and runs the dialog until the map shows `shown`.
    void Click(int id, const std::function<bool(const Map&)>& shown, const char* what) {
        auto* button = d_.Item<QAbstractButton>(id);
        ASSERT_NE(button, nullptr) << id;
        const Clock::time_point queued = Clock::now();
        QMetaObject::invokeMethod(button, [button] { button->click(); }, Qt::QueuedConnection);
        const bool seen = QTest::qWaitFor([&] { return shown(ReadMap(d_, map_)); }, 30000);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - queued).count();
        EXPECT_TRUE(seen) << what << " never showed";
        EXPECT_LE(ms, kAnyBoundMs) << what;
        times_.push_back(ms);
    }

    // "静音输出" clicked on and off, one click after the other, until done() (at most limit).
    void KeepClicking(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        const Clock::time_point until = Clock::now() + limit;
        while (!done() && Clock::now() < until) {
            const bool on = !ReadMap(d_, map_).Checked(CTaviDlg::kMuteOutput);
            Click(CTaviDlg::kMuteOutput, [on](const Map& m) { return m.Checked(CTaviDlg::kMuteOutput) == on; },
                  "静音输出");
        }
    }

    double Median() {
        if (times_.empty()) return 0;
        std::sort(times_.begin(), times_.end());
        return times_[times_.size() / 2];
    }
    std::size_t Count() const { return times_.size(); }
    double Longest() const { return times_.empty() ? 0 : *std::max_element(times_.begin(), times_.end()); }

private:
    CTaviDlg& d_;
    std::string map_;
    std::vector<double> times_;
};

bool Running(const Map& m) {
    return m.Enabled(CTaviDlg::kStop) && !m.Enabled(CTaviDlg::kStart);
}
bool Stopped(const Map& m) {
    return m.Enabled(CTaviDlg::kStart) && !m.Enabled(CTaviDlg::kStop);
}

CIsolatedHost* Isolated(CTaviDlg& d, int index = 0) {
    CEffectChain* chain = d.RunningChain();
    return chain && chain->Size() > index ? dynamic_cast<CIsolatedHost*>(chain->Host(index)) : nullptr;
}

class ResponsivenessTest : public DialogFixture {
public:
    const std::vector<std::string>& Messages() const { return messages_; }
};

// How each case misbehaves once streaming, before its clicks go on; the dialog is running.
struct Case {
    const char* name;
    std::vector<std::pair<std::string, const char*>> plugins; // fixture, name in Plugins/
    const char* config;                                      // [Plugins] Vst= and what else it needs
    std::function<void(ResponsivenessTest&, CTaviDlg&, Clicker&)> drive;
};

} // namespace

TEST_F(ResponsivenessTest, EveryClickIsAnsweredWhateverThePlugInDoes) {
    const std::string good = TAVI_HOSTILE_DIR "/good.so"; // an editor, three programs
    const Case cases[] = {
        {"a process stopped (SIGSTOP) with its editor open", {{good, "Good"}}, "Vst=Good\n",
         [](ResponsivenessTest&, CTaviDlg& d, Clicker& clicks) {
             ASSERT_TRUE(QTest::qWaitFor([&] { return Isolated(d) != nullptr; }, 15000));
             d.OpenPluginEditor(); // its editor needs no X11 window to open
             ASSERT_NE(d.Editor(), nullptr);
             ASSERT_TRUE(d.Editor()->IsEditorOpen());
             const pid_t pid = Isolated(d)->ProcessId();
             ASSERT_GT(pid, 0);
             kill(pid, SIGSTOP);
             // Until the restart (the process stopped answering blocks) takes the editor away.
             clicks.KeepClicking([&] { return d.Editor() == nullptr; }, 15s);
             EXPECT_EQ(d.Editor(), nullptr);
         }},
        {"a plug-in that aborts in its processing and hangs in effOpen when loaded again",
         {{TAVI_HOSTILE_DIR "/abort_hang_open.so", "AbortThenHang"}}, "Vst=AbortThenHang\n",
         [](ResponsivenessTest&, CTaviDlg& d, Clicker& clicks) {
             ASSERT_TRUE(QTest::qWaitFor(
                 [&] { return Isolated(d) && Isolated(d)->Statistics().failures > 0; }, 15000));
             // Its restart waits on the hanging load for seconds, and the ticks go on meanwhile.
             clicks.KeepClicking([] { return false; }, 2500ms);
             EXPECT_EQ(Isolated(d)->Statistics().restarts, 0u);
         }},
        {"an LV2 plug-in that hangs in instantiate at Start", {}, "Vst=urn:tavi:fixture:hang_instantiate\n",
         [](ResponsivenessTest& t, CTaviDlg& d, Clicker& clicks) {
             EXPECT_TRUE(d.IsLoading());
             EXPECT_NE(d.StatusText().toStdString().find("正在加载插件"), std::string::npos)
                 << d.StatusText().toStdString();
             clicks.KeepClicking([] { return false; }, 1500ms);
             EXPECT_TRUE(d.IsLoading());
             EXPECT_TRUE(t.Messages().empty());
         }},
        {"an entry added while streaming", {{good, "Good"}, {TAVI_VST_FIXTURE_DIR "/gain.so", "Beta"}}, "Vst=Good\n",
         [](ResponsivenessTest&, CTaviDlg& d, Clicker& clicks) {
             ASSERT_TRUE(QTest::qWaitFor([&] { return Isolated(d) != nullptr; }, 15000));
             ASSERT_TRUE(ChooseByNames(d, "Beta", "Double"));
             // It shows at once (and can be removed), and joins the chain once loaded.
             clicks.Click(CTaviDlg::kChainAdd, [](const Map& m) { return m.Enabled(CTaviDlg::kChainRemove); },
                          "添加");
             ASSERT_EQ(d.Chain().size(), 2u);
             EXPECT_TRUE(QTest::qWaitFor([&] { return Isolated(d, 1) != nullptr; }, 15000));
             EXPECT_FALSE(d.IsLoading());
         }},
    };
    // The plug-in processes find the LV2 fixture as the dialog does.
    setenv("LV2_PATH", TAVI_LV2_HANG_DIR, 1);
    struct Restore {
        ~Restore() { setenv("LV2_PATH", "", 1); }
    } restore;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all("Plugins");
        std::filesystem::create_directory("Plugins");
        for (const auto& [fixture, name] : c.plugins) AddPluginFile(fixture, name);
        WriteFile("Config.ini", std::string("[Control]\nUseVst=1\n[Plugins]\n") + c.config);
        messages_.clear();
        CTaviDlg& d = Init();
        Clicker clicks(d, (dir_ / "controls.map").string());
        clicks.Click(CTaviDlg::kStart, Running, "开始输出");
        c.drive(*this, d, clicks);
        clicks.Click(CTaviDlg::kStop, Stopped, "终止输出");
        EXPECT_FALSE(d.IsLoading());
        EXPECT_EQ(d.RunningChain(), nullptr);
        std::printf("[ timing   ] %s: %zu clicks, median %.1f ms, longest %.1f ms\n", c.name, clicks.Count(),
                    clicks.Median(), clicks.Longest());
        EXPECT_LE(clicks.Median(), kMedianBoundMs);
        QTest::qWait(100); // a load given up on tells nothing afterwards
        EXPECT_TRUE(messages_.empty()) << messages_.front();
        dlg_.reset();
    }
}
