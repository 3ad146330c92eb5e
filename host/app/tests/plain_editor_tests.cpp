// The plain editor: rows from the controls' descriptions, moves reaching the plug-in, the
// plug-in's own changes showing, in this process and with the plug-in in a process of its own
// (which may die or hang under it).
#include "CIsolatedHost.h"
#include "CLv2Host.h"
#include "CPlainEditor.h"
#include "CVstDlg.h"
#include "CVstHost.h"
#include "Lv2World.h"
#include "private_home.h"

#include <lilv/lilv.h>

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

// Third-party plug-ins run here: their settings in a home of this program's own.
TAVI_PRIVATE_HOME();

namespace {

const std::string kPlainVst = TAVI_EDITOR_FIXTURE_DIR "/plain_vst.so";
const std::string kPlainLv2 = TAVI_EDITOR_FIXTURE_DIR "/plain_controls.lv2";
const std::string kGainLv2 = TAVI_LV2_FIXTURE_DIR "/gain.lv2";
// Rows of the LV2 fixture.
enum { kMode, kBypass, kVoices, kCutoff, kGain };

std::unique_ptr<IEffectHost> MakeHost(bool isolated, const std::string& location) {
    if (isolated) return std::make_unique<CIsolatedHost>();
    if (location.find(".lv2") != std::string::npos || location.find(':') != std::string::npos)
        return std::make_unique<CLv2Host>();
    return std::make_unique<CVstHost>();
}

// A loaded plug-in with its editor window open.
struct Open {
    std::unique_ptr<IEffectHost> host;
    CVstDlg* window = nullptr;

    Open(bool isolated, const std::string& location) : host(MakeHost(isolated, location)) {
        if (!host->Load(location.c_str())) {
            ADD_FAILURE() << location << ": " << host->LoadFailure();
            return;
        }
        OpenEditor(*host, window, nullptr);
    }
    ~Open() {
        DestroyEditor(window);
        host->Unload();
    }
    CPlainEditor* Plain() const { return window ? window->PlainEditor() : nullptr; }
    template <typename T> T* Control(int row) const {
        return Plain() ? Plain()->findChild<T*>(QStringLiteral("control%1").arg(row)) : nullptr;
    }
    QString Value(int row) const {
        QLabel* label = Plain() ? Plain()->findChild<QLabel*>(QStringLiteral("value%1").arg(row)) : nullptr;
        return label ? label->text() : QStringLiteral("(no label)");
    }
    QString Name(int row) const {
        QLabel* label = Plain() ? Plain()->findChild<QLabel*>(QStringLiteral("name%1").arg(row)) : nullptr;
        return label ? label->text() : QStringLiteral("(no label)");
    }
};

bool Eventually(const std::function<bool()>& condition, int ms = 5000) {
    return QTest::qWaitFor(condition, ms);
}

// One block of quiet noise through the plug-in; the peak of what came out over what went in.
double Gain(IEffectHost& host) {
    std::vector<std::int16_t> block(2 * 256), in;
    std::uint32_t seed = 7;
    for (auto& s : block) {
        seed = seed * 1664525u + 1013904223u;
        s = static_cast<std::int16_t>(static_cast<int>(seed >> 16) % 2000 - 1000);
    }
    in = block;
    host.Process(block.data());
    double sumIn = 0, sumOut = 0;
    for (std::size_t i = 0; i < block.size(); ++i) {
        sumIn += std::abs(in[i]);
        sumOut += std::abs(block[i]);
    }
    return sumOut / sumIn;
}

// The units' symbols ("dB", "Hz") come from LV2's units description, which the tests' empty
// LV2_PATH leaves out: it is loaded here, and a plug-in process finds it on LV2_PATH.
class Lv2Units {
public:
    Lv2Units() {
        const char* units = "/usr/lib/lv2/units.lv2";
        lv2world::LoadBundle(units);
        // A bundle's manifest only names the description; its data comes with this.
        LilvNode* description = lilv_new_uri(lv2world::World(), "http://lv2plug.in/ns/extensions/units");
        lilv_world_load_resource(lv2world::World(), description);
        lilv_node_free(description);
        m_dir = std::filesystem::temp_directory_path() / ("tavi-plain-units-" + std::to_string(getpid()));
        std::filesystem::create_directories(m_dir);
        std::error_code ec;
        std::filesystem::create_directory_symlink(units, m_dir / "units.lv2", ec);
        const char* old = std::getenv("LV2_PATH");
        m_old = old ? old : "";
        setenv("LV2_PATH", m_dir.c_str(), 1);
    }
    // Another installed bundle, here and for a plug-in process.
    bool Add(const std::string& bundle) {
        std::error_code ec;
        const std::filesystem::path path(bundle);
        std::filesystem::create_directory_symlink(path, m_dir / path.filename(), ec);
        return lv2world::LoadBundle(bundle);
    }
    ~Lv2Units() {
        setenv("LV2_PATH", m_old.c_str(), 1);
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }

private:
    std::filesystem::path m_dir;
    std::string m_old;
};

class PlainEditor : public testing::TestWithParam<bool> {
protected:
    bool Isolated() const { return GetParam(); }
    Lv2Units m_units;
};

TEST_P(PlainEditor, RowsFollowTheDescriptionsOfTheControls) {
    Open lv2(Isolated(), kPlainLv2);
    ASSERT_NE(lv2.Plain(), nullptr);
    EXPECT_FALSE(lv2.window->IsEditorOpen()); // no editor of its own was asked to open
    EXPECT_EQ(lv2.window->windowTitle(), QStringLiteral("Plain Controls"));
    const char* names[] = {"Mode", "Bypass", "Voices", "Cutoff", "Gain"};
    for (int row = 0; row < 5; ++row) EXPECT_EQ(lv2.Name(row), QString::fromUtf8(names[row])) << row;
    EXPECT_EQ(lv2.Name(5), QStringLiteral("(no label)"));

    auto* mode = lv2.Control<QComboBox>(kMode);
    ASSERT_NE(mode, nullptr);
    ASSERT_EQ(mode->count(), 3);
    EXPECT_EQ(mode->itemText(2), QStringLiteral("Hard"));
    auto* bypass = lv2.Control<QCheckBox>(kBypass);
    ASSERT_NE(bypass, nullptr);
    auto* voices = lv2.Control<QSlider>(kVoices);
    ASSERT_NE(voices, nullptr);
    EXPECT_EQ(voices->maximum(), 7); // a position per whole step from 1 to 8
    auto* cutoff = lv2.Control<QSlider>(kCutoff);
    ASSERT_NE(cutoff, nullptr);
    EXPECT_EQ(cutoff->maximum(), CPlainEditor::kSliderSteps);
    // At the defaults, as the plug-in shows them (with its units).
    ASSERT_TRUE(Eventually([&] { return lv2.Value(kCutoff) == QStringLiteral("1000.0 Hz"); }))
        << lv2.Value(kCutoff).toStdString();
    EXPECT_EQ(mode->currentText(), QStringLiteral("Medium"));
    EXPECT_FALSE(bypass->isChecked());
    EXPECT_EQ(voices->value(), 3);
    EXPECT_EQ(lv2.Value(kVoices), QStringLiteral("4"));
    // 1 kHz sits where a logarithmic 20 Hz to 20 kHz scale puts it, past the middle.
    EXPECT_EQ(cutoff->value(), std::lround(std::log(1000.0 / 20) / std::log(1000.0) * CPlainEditor::kSliderSteps));
    EXPECT_EQ(lv2.Value(kGain), QStringLiteral("0 dB"));
    // The list and the check box show their values themselves.
    EXPECT_FALSE(lv2.Plain()->findChild<QLabel*>(QStringLiteral("value%1").arg(kMode))->isVisibleTo(lv2.window));
    EXPECT_TRUE(lv2.Plain()->findChild<QLabel*>(QStringLiteral("value%1").arg(kGain))->isVisibleTo(lv2.window));

    Open vst(Isolated(), kPlainVst);
    ASSERT_NE(vst.Plain(), nullptr);
    EXPECT_EQ(vst.window->windowTitle(), QStringLiteral("Plain Fixture"));
    EXPECT_EQ(vst.Name(0), QStringLiteral("Mix"));
    EXPECT_EQ(vst.Name(2), QStringLiteral("Tone"));
    ASSERT_TRUE(Eventually([&] { return vst.Value(1) == QStringLiteral("50.0 ms"); })) << vst.Value(1).toStdString();
    EXPECT_EQ(vst.Value(0), QStringLiteral("50 %"));
    EXPECT_EQ(vst.Value(2), QStringLiteral("Warm"));
    EXPECT_EQ(vst.Control<QSlider>(0)->value(), CPlainEditor::kSliderSteps / 2);
}

TEST_P(PlainEditor, MovesReachThePlugInAtOnce) {
    Open o(Isolated(), kPlainLv2);
    ASSERT_NE(o.Plain(), nullptr);
    o.host->Setup(48000, 256);
    auto* gain = o.Control<QSlider>(kGain);
    ASSERT_NE(gain, nullptr);
    // Gain from -24 to 12 dB: three quarters of the way is 3 dB.
    gain->setValue(CPlainEditor::kSliderSteps * 3 / 4);
    ASSERT_TRUE(Eventually([&] { return std::fabs(o.host->GetParameter(kGain) - 3.0f) < 1e-4f; }))
        << o.host->GetParameter(kGain);
    EXPECT_NEAR(Gain(*o.host), std::pow(10.0, 3.0 / 20), 0.01); // the plug-in plays it
    EXPECT_TRUE(Eventually([&] { return o.Value(kGain) == QStringLiteral("3 dB"); })) << o.Value(kGain).toStdString();

    struct Case {
        const char* what;
        std::function<void()> move;
        int row;
        float expected;
    };
    const Case cases[] = {
        {"a list's step", [&] { o.Control<QComboBox>(kMode)->setCurrentIndex(2); }, kMode, 2.0f},
        {"a toggle", [&] { o.Control<QCheckBox>(kBypass)->setChecked(true); }, kBypass, 1.0f},
        {"a whole step", [&] { o.Control<QSlider>(kVoices)->setValue(5); }, kVoices, 6.0f},
        // The middle of a logarithmic 20 Hz to 20 kHz scale: their geometric mean.
        {"a logarithmic slider", [&] { o.Control<QSlider>(kCutoff)->setValue(CPlainEditor::kSliderSteps / 2); },
         kCutoff, static_cast<float>(std::sqrt(20.0 * 20000.0))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.move();
        EXPECT_TRUE(Eventually([&] { return std::fabs(o.host->GetParameter(c.row) - c.expected) < 0.01f; }))
            << o.host->GetParameter(c.row);
    }
    EXPECT_NEAR(Gain(*o.host), 1.0, 0.01); // bypassed
    EXPECT_TRUE(Eventually([&] { return o.Value(kVoices) == QStringLiteral("6"); })) << o.Value(kVoices).toStdString();
    EXPECT_TRUE(Eventually([&] { return o.Value(kCutoff) == QStringLiteral("632.5 Hz"); }))
        << o.Value(kCutoff).toStdString();
    // The wheel scrolls the rows unless the control under it was clicked first.
    auto* voices = o.Control<QSlider>(kVoices);
    auto wheel = [&] {
        const QPointF at(voices->width() / 2.0, voices->height() / 2.0);
        QWheelEvent event(at, voices->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(voices, &event);
    };
    wheel();
    EXPECT_EQ(voices->value(), 5);
    voices->setFocus();
    wheel();
    EXPECT_NE(voices->value(), 5);
    voices->setValue(5);
    // What the user set stays: the readings that come meanwhile do not pull the controls back.
    QTest::qWait(100);
    EXPECT_EQ(o.Control<QComboBox>(kMode)->currentIndex(), 2);
    EXPECT_EQ(o.Control<QSlider>(kVoices)->value(), 5);
    EXPECT_EQ(o.Control<QSlider>(kGain)->value(), CPlainEditor::kSliderSteps * 3 / 4);
}

TEST_P(PlainEditor, ProgramsAndOtherChangesOfThePlugInShow) {
    {
        // The LV2 fixture's programs: its defaults (0.5), then its presets Loud (2.0), Quiet (0.25).
        Open o(Isolated(), kGainLv2);
        ASSERT_NE(o.Plain(), nullptr);
        ASSERT_EQ(o.host->Programs(), 3);
        const int loud = 1;
        ASSERT_EQ(o.host->ProgramName(loud), "Loud");
        ASSERT_TRUE(Eventually([&] { return o.Value(0) == QStringLiteral("0.5 dB"); })) << o.Value(0).toStdString();
        o.host->SetProgram(loud);
        EXPECT_TRUE(Eventually([&] { return o.Value(0) == QStringLiteral("2 dB"); }, 1000)) << o.Value(0).toStdString();
        EXPECT_EQ(o.Control<QSlider>(0)->value(), CPlainEditor::kSliderSteps);
        o.host->SetParameter(0, 1.0f); // automation, say
        EXPECT_TRUE(Eventually([&] { return o.Value(0) == QStringLiteral("1 dB"); }, 1000)) << o.Value(0).toStdString();
        EXPECT_EQ(o.Control<QSlider>(0)->value(), CPlainEditor::kSliderSteps / 2);
    }
    {
        Open o(Isolated(), kPlainLv2);
        ASSERT_NE(o.Plain(), nullptr);
        ASSERT_EQ(o.host->Programs(), 2); // its defaults, Loud
        ASSERT_TRUE(Eventually([&] { return o.Value(kGain) == QStringLiteral("0 dB"); }));
        o.host->SetProgram(1); // Loud: +6 dB, Hard, bypassed
        EXPECT_TRUE(Eventually([&] { return o.Value(kGain) == QStringLiteral("6 dB"); }, 1000));
        EXPECT_EQ(o.Control<QComboBox>(kMode)->currentText(), QStringLiteral("Hard"));
        EXPECT_TRUE(o.Control<QCheckBox>(kBypass)->isChecked());
    }
    {
        Open o(Isolated(), kPlainVst);
        ASSERT_NE(o.Plain(), nullptr);
        ASSERT_TRUE(Eventually([&] { return o.Value(2) == QStringLiteral("Warm"); }));
        o.host->SetProgram(1); // Wide
        EXPECT_TRUE(Eventually([&] { return o.Value(2) == QStringLiteral("Bright"); }, 1000));
        EXPECT_EQ(o.Value(0), QStringLiteral("90 %"));
        EXPECT_EQ(o.Value(1), QStringLiteral("375.0 ms"));
        EXPECT_EQ(o.Control<QSlider>(0)->value(), 900);
    }
}


// The longest the event loop went without running, while condition waits.
int LongestStall(const std::function<bool()>& done, int ms) {
    QElapsedTimer clock, since;
    clock.start();
    since.start();
    qint64 longest = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longest = std::max(longest, since.restart());
    });
    tick.start(10);
    while (!done() && clock.elapsed() < ms) QTest::qWait(10);
    return static_cast<int>(std::max(longest, since.elapsed()));
}

TEST(PlainEditorIsolated, AProcessThatHangsOrDiesIsWaitedOutAndTheValuesShowAgain) {
    Lv2Units units;
    for (const int signal : {SIGKILL, SIGSTOP}) {
        SCOPED_TRACE(signal == SIGKILL ? "killed" : "stopped");
        Open o(true, kPlainLv2);
        auto* isolated = static_cast<CIsolatedHost*>(o.host.get());
        ASSERT_NE(o.Plain(), nullptr);

        o.Control<QSlider>(kGain)->setValue(CPlainEditor::kSliderSteps * 3 / 4); // 3 dB
        o.Control<QComboBox>(kMode)->setCurrentIndex(0);
        ASSERT_TRUE(Eventually([&] { return o.Value(kGain) == QStringLiteral("3 dB"); }));
        std::vector<std::uint8_t> state;
        ASSERT_TRUE(isolated->GetState(state)); // what a restart brings back

        const pid_t first = isolated->ProcessId();
        ASSERT_GT(first, 0);
        kill(first, signal);
        // A stopped process holds a request for the isolation's whole time limit (5 s); the
        // window stays responsive meanwhile and shows what it waits for.
        const int stall = LongestStall(
            [&] { return isolated->Statistics().restarts == 1u && o.Plain()->findChild<QLabel*>("status")->isHidden(); },
            15000);
        EXPECT_LT(stall, 1000);
        ASSERT_EQ(isolated->Statistics().restarts, 1u);
        EXPECT_NE(isolated->ProcessId(), first);
        // The new process has the values back, and the rows show them.
        EXPECT_TRUE(Eventually([&] { return o.Value(kGain) == QStringLiteral("3 dB"); })) << o.Value(kGain).toStdString();
        EXPECT_EQ(o.Control<QComboBox>(kMode)->currentIndex(), 0);
        EXPECT_TRUE(o.Control<QSlider>(kGain)->isEnabled());
        // And moves reach the new process.
        o.Control<QCheckBox>(kBypass)->setChecked(true);
        EXPECT_TRUE(Eventually([&] { return isolated->GetParameter(kBypass) == 1.0f; }));
    }
}

TEST_P(PlainEditor, TheTitleTellsTheDelayTheWindowClosesAndGoes) {
    // The gain fixture reports 64 frames of delay once it has run.
    auto hostOwned = MakeHost(Isolated(), kGainLv2);
    IEffectHost& host = *hostOwned;
    if (Isolated()) static_cast<CIsolatedHost&>(host).SetBlockWait(std::chrono::seconds(2));
    ASSERT_TRUE(host.Load(kGainLv2.c_str()));
    host.Setup(48000, 64);
    std::vector<std::int16_t> block(128);
    host.Process(block.data());
    EXPECT_EQ(host.LatencyFrames(), 64);
    CVstDlg* window = nullptr;
    OpenEditor(host, window, nullptr);
    ASSERT_NE(window, nullptr);
    ASSERT_NE(window->PlainEditor(), nullptr);
    EXPECT_EQ(window->windowTitle(), QString::fromUtf8("Fixture gain — 延迟 1.3 ms（64 个采样）"));
    EXPECT_TRUE(window->isVisible());
    // The window fits its one row, with no blank band below; a close stops the readings and a
    // destroy does not hang.
    EXPECT_GE(window->height(), window->PlainEditor()->findChild<QSlider*>("control0")->height());
    EXPECT_EQ(window->size(), window->PlainEditor()->PreferredSize());
    window->close();
    EXPECT_FALSE(window->isVisible());
    DestroyEditor(window);
    EXPECT_EQ(window, nullptr);

    EXPECT_EQ(CPlainEditor::Title(QString(), 0), QString::fromUtf8("VST音效"));
    EXPECT_EQ(CPlainEditor::Title(QStringLiteral("x42 fat1"), 1024), QString::fromUtf8("x42 fat1 — 延迟 21.3 ms（1024 个采样）"));
}

// A real plug-in whose only UI is Gtk (Calf's reverb) gets the plain editor: its rows, on
// screen, and moves that reach it and come back as it shows them.
TEST_P(PlainEditor, CalfReverbAsItIsInstalledGetsRowsThatWork) {
    const std::string bundle = "/usr/lib/lv2/calf.lv2";
    if (!std::filesystem::exists(bundle + "/manifest.ttl")) GTEST_SKIP() << "calf-plugins is not installed";
    ASSERT_TRUE(m_units.Add(bundle));
    const std::string uri = "http://calf.sourceforge.net/plugins/Reverb";
    Open o(Isolated(), uri);
    ASSERT_NE(o.Plain(), nullptr);
    const int count = o.host->ParameterCount();
    ASSERT_GE(count, 10);
    EXPECT_EQ(o.window->windowTitle(), QStringLiteral("Calf Reverb"));
    for (int row = 0; row < count; ++row) EXPECT_FALSE(o.Name(row).isEmpty()) << row;
    // Every row has its control, and the window does not outgrow the screen: the rows scroll.
    for (int row = 0; row < count; ++row) EXPECT_NE(o.Plain()->findChild<QWidget*>(QStringLiteral("control%1").arg(row)), nullptr);
    const QRect screen = o.window->screen()->availableGeometry();
    EXPECT_LE(o.window->height(), screen.height());

    // The decay time: the plug-in's own value after a move, with its unit.
    int decay = -1;
    for (int row = 0; row < count; ++row)
        if (o.Name(row).contains(QStringLiteral("Decay"), Qt::CaseInsensitive)) decay = row;
    ASSERT_GE(decay, 0);
    auto* slider = o.Control<QSlider>(decay);
    ASSERT_NE(slider, nullptr);
    const EffectParameterInfo info = o.host->ParameterInfo(decay);
    slider->setValue(slider->maximum());
    EXPECT_TRUE(Eventually([&] { return std::fabs(o.host->GetParameter(decay) - info.maximum) < 1e-3f; }));
    EXPECT_TRUE(Eventually([&] { return o.Value(decay).startsWith(QString::number(info.maximum, 'g', 3)); }))
        << o.Value(decay).toStdString();
}

INSTANTIATE_TEST_SUITE_P(InProcessAndIsolated, PlainEditor, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("Isolated") : std::string("InProcess");
                         });

} // namespace
