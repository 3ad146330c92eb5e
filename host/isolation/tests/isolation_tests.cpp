// Plug-ins in a process of their own: what passes through, and what the parent survives.
#include "CIsolatedHost.h"
#include "CVstHost.h"
#include "in_process_host.h"
#include "PluginProcess.h"
#include "rtkit_standin.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Block = std::vector<std::int16_t>;
using Event = CIsolatedHost::Event;

std::string Hostile(const std::string& kind) {
    return std::string(TAVI_HOSTILE_DIR) + "/" + kind + ".so";
}
std::string Fixture(const std::string& kind) {
    return std::string(TAVI_VST_FIXTURE_DIR) + "/" + kind + ".so";
}

// Noise well inside 16 bits, so a gain of 2 never clips.
Block Noise(int frames, std::uint32_t& seed) {
    Block b(2 * static_cast<std::size_t>(frames));
    for (auto& s : b) {
        seed = seed * 1664525u + 1013904223u;
        s = static_cast<std::int16_t>(static_cast<int>(seed >> 16) % 8000);
    }
    return b;
}

// A block the good fixture aborts on.
Block Poison(int frames) {
    Block b(2 * static_cast<std::size_t>(frames), 100);
    b[0] = 12345;
    b[1] = -12345;
    return b;
}

Block Scaled(const Block& in, float gain) {
    Block out(in.size());
    for (std::size_t i = 0; i < in.size(); ++i)
        out[i] = static_cast<std::int16_t>(static_cast<int>(in[i] / 32768.0f * gain * 32768.0f));
    return out;
}

// Collects the proxy's events (they come on its own thread).
class Events {
public:
    CIsolatedHost::Listener Listener() {
        return [this](Event e, const std::string& path, const std::string& reason) {
            std::lock_guard lock(m_mutex);
            m_events.push_back({e, path + ": " + reason});
            m_changed.notify_all();
        };
    }
    // The reason of the first event of that kind, waiting up to timeout; empty when none came.
    std::string WaitFor(Event e, std::chrono::milliseconds timeout = 5000ms) {
        std::unique_lock lock(m_mutex);
        std::string found;
        m_changed.wait_for(lock, timeout, [&] {
            for (auto& [event, text] : m_events)
                if (event == e) found = text.empty() ? " " : text;
            return !found.empty();
        });
        return found;
    }
    int Count(Event e) {
        std::lock_guard lock(m_mutex);
        int n = 0;
        for (auto& entry : m_events) n += entry.first == e;
        return n;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::pair<Event, std::string>> m_events;
};

class Isolation : public ::testing::Test {
protected:
    void SetUp() override { isolation::PluginProcess::SetHelperPath(TAVI_PLUGHOST); }

    // A proxy whose blocks may wait long: these tests are about what happens, not how fast.
    void Prepare(CIsolatedHost& host, Events& events) {
        host.SetListener(events.Listener());
        host.SetBlockWait(2s);
        host.SetLoadTimeout(2000);
    }
};

TEST_F(Isolation, ProcessesAsTheSamePlugInDoesInProcess) {
    for (const std::string& path : {Fixture("gain"), Fixture("mono"), Hostile("good")}) {
        SCOPED_TRACE(path);
        CIsolatedHost isolated;
        Events events;
        Prepare(isolated, events);
        CVstHost local;
        ASSERT_TRUE(isolated.Load(path.c_str()));
        ASSERT_TRUE(local.Load(path.c_str()));
        EXPECT_EQ(isolated.Programs(), local.Programs());
        for (int j = 0; j < local.Programs(); ++j) EXPECT_EQ(isolated.ProgramName(j), local.ProgramName(j));
        EXPECT_EQ(isolated.Name(), local.Name());
        EXPECT_EQ(isolated.ParameterCount(), local.ParameterCount());
        for (int j = 0; j < local.ParameterCount(); ++j) {
            EXPECT_EQ(isolated.ParameterInfo(j).name, local.ParameterInfo(j).name);
            EXPECT_EQ(isolated.ParameterDisplay(j), local.ParameterDisplay(j));
        }
        EXPECT_EQ(isolated.SetProgram(2), local.SetProgram(2));
        isolated.Setup(48000, 256);
        local.Setup(48000, 256);
        std::uint32_t seed = 7;
        for (int k = 0; k < 20; ++k) {
            Block a = Noise(256, seed), b = a;
            isolated.Process(a.data());
            local.Process(b.data());
            ASSERT_EQ(a, b) << "block " << k;
        }
        EXPECT_EQ(isolated.FaultCount(), 0u);
    }
}

// LV2 plug-ins go through the same process: the same sound, presets and parameters as in place.
TEST_F(Isolation, Lv2PlugInsRunInTheProcessAsInPlace) {
    const std::string bundle = TAVI_LV2_GAIN_BUNDLE;
    CIsolatedHost isolated;
    Events events;
    Prepare(isolated, events);
    auto local = effecthost::CreateInProcess(bundle);
    ASSERT_TRUE(isolated.Load(bundle.c_str())) << isolated.LoadFailure();
    ASSERT_TRUE(local->Load(bundle.c_str())) << local->LoadFailure();
    EXPECT_EQ(isolated.Name(), local->Name());
    ASSERT_EQ(isolated.Programs(), local->Programs());
    ASSERT_GT(local->Programs(), 1);
    for (int j = 0; j < local->Programs(); ++j) EXPECT_EQ(isolated.ProgramName(j), local->ProgramName(j));
    ASSERT_EQ(isolated.ParameterCount(), local->ParameterCount());
    EXPECT_EQ(isolated.LatencyFrames(), local->LatencyFrames());
    EXPECT_EQ(isolated.SetProgram(1), local->SetProgram(1));
    isolated.Setup(48000, 256);
    local->Setup(48000, 256);
    std::uint32_t seed = 3;
    for (int k = 0; k < 20; ++k) {
        Block a = Noise(256, seed), b = a;
        isolated.Process(a.data());
        local->Process(b.data());
        ASSERT_EQ(a, b) << "block " << k;
    }
}

// An LV2 plug-in's scratch folder (made here by saving its state) leaves with its process: on a
// quit at once, after a kill when the next plug-in process starts.
TEST_F(Isolation, Lv2ScratchFoldersLeaveWithTheirProcess) {
    namespace fs = std::filesystem;
    const fs::path tmp = fs::temp_directory_path() / ("tavi_scratch_" + std::to_string(getpid()));
    fs::remove_all(tmp);
    fs::create_directories(tmp);
    struct TempFolder { // the plug-in processes inherit it
        std::string before = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
        explicit TempFolder(const fs::path& dir) { setenv("TMPDIR", dir.c_str(), 1); }
        ~TempFolder() { before.empty() ? unsetenv("TMPDIR") : setenv("TMPDIR", before.c_str(), 1); }
    } scoped(tmp);
    const auto folders = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(tmp)) names.push_back(e.path().filename().string());
        return names;
    };
    const std::string bundle = TAVI_LV2_GAIN_BUNDLE;
    std::vector<std::uint8_t> state;
    {
        CIsolatedHost host;
        Events events;
        Prepare(host, events);
        ASSERT_TRUE(host.Load(bundle.c_str())) << host.LoadFailure();
        ASSERT_TRUE(host.GetState(state));
        ASSERT_EQ(folders().size(), 1u);
    }
    EXPECT_TRUE(folders().empty()) << folders()[0];

    std::string killed;
    {
        CIsolatedHost host;
        Events events;
        Prepare(host, events);
        ASSERT_TRUE(host.Load(bundle.c_str())) << host.LoadFailure();
        ASSERT_TRUE(host.GetState(state));
        ASSERT_EQ(folders().size(), 1u);
        const std::string name = killed = folders()[0]; // tavi-lv2-<the process's id>-XXXXXX
        const pid_t child = static_cast<pid_t>(std::stol(name.substr(std::string("tavi-lv2-").size())));
        ASSERT_EQ(kill(child, SIGKILL), 0) << name;
    }
    CIsolatedHost next;
    Events events;
    Prepare(next, events);
    ASSERT_TRUE(next.Load(bundle.c_str())) << next.LoadFailure();
    EXPECT_FALSE(fs::exists(tmp / killed)); // the new process may have made its own
    next.Unload();
    EXPECT_TRUE(folders().empty());
    fs::remove_all(tmp);
}

TEST_F(Isolation, LoadsWhatLoadsAndCountsItsPrograms) {
    struct Case {
        std::string path;
        int programs;
    } cases[] = {
        {Hostile("good"), 3},
        {Hostile("chatty"), 3},       // megabytes on standard output block nothing
        {Hostile("crash_second"), 3}, // every load is the first in its process
        {Fixture("forever"), CVstHost::kMaxPrograms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        CIsolatedHost host;
        Events events;
        Prepare(host, events);
        host.SetLoadTimeout(20000);
        for (int load = 0; load < 2; ++load) {
            ASSERT_TRUE(host.Load(c.path.c_str())) << host.LoadFailure();
            EXPECT_EQ(host.Programs(), c.programs);
            std::uint32_t seed = 3;
            Block in = Noise(480, seed), out = in;
            host.Process(out.data());
            EXPECT_EQ(out, in); // program 0 has unity gain in every one of them
            host.Unload();
        }
    }
}

TEST_F(Isolation, APlugInThatCannotLoadIsReportedAndTheCallerLives) {
    struct Case {
        std::string path;
        bool crashed; // as opposed to a file that is no plug-in
        const char* reason;
    } cases[] = {
        {Hostile("crash_load"), true, "signal 11"},
        {Hostile("exit_open"), true, "exit 3"},
        {Hostile("hang_open"), true, "within"},
        {Fixture("null"), false, "null effect"}, // the in-process host's reasons: effect_host_tests
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        CIsolatedHost host;
        Events events;
        Prepare(host, events);
        host.SetLoadTimeout(1000);
        EXPECT_FALSE(host.Load(c.path.c_str()));
        EXPECT_EQ(host.LoadCrashed(), c.crashed);
        EXPECT_NE(host.LoadFailure().find(c.reason), std::string::npos) << host.LoadFailure();
        EXPECT_EQ(host.ProcessId(), -1);
        Block in(960, 1000), out = in;
        host.Process(out.data()); // nothing loaded: passes through
        EXPECT_EQ(out, in);
    }
}

TEST_F(Isolation, FaultsCaughtInTheProcessCostTheirBlockOnly) {
    for (const char* kind : {"crash", "divzero", "throw"}) {
        SCOPED_TRACE(kind);
        CIsolatedHost host;
        Events events;
        Prepare(host, events);
        ASSERT_TRUE(host.Load(Fixture(kind).c_str()));
        const pid_t pid = host.ProcessId();
        std::uint32_t seed = 11;
        for (int k = 0; k < 5; ++k) {
            Block in = Noise(480, seed), out = in;
            host.Process(out.data());
            EXPECT_EQ(out, in);
        }
        EXPECT_EQ(host.FaultCount(), 5u);
        EXPECT_EQ(host.ProcessId(), pid);
        EXPECT_EQ(events.Count(Event::kRestarted), 0);
    }
}

// Every block is the dry input, the effect, or on the way from one to the other.
void ExpectDryWetOrBetween(const Block& in, const Block& wet, const Block& out) {
    for (std::size_t i = 0; i < in.size(); ++i) {
        const int lo = std::min(in[i], wet[i]), hi = std::max(in[i], wet[i]);
        ASSERT_TRUE(out[i] >= lo && out[i] <= hi) << "sample " << i << ": " << out[i] << " not in [" << lo << ", "
                                                  << hi << "]";
    }
}

TEST_F(Isolation, ACrashRestartsThePlugInWithItsProgramAndStateAndFadesItIn) {
    CIsolatedHost host;
    Events events;
    Prepare(host, events);
    ASSERT_TRUE(host.Load(Hostile("good").c_str()));
    host.SetProgram(2); // gain 2, kept in the plug-in's chunk
    host.Setup(48000, 480);
    const pid_t first = host.ProcessId();

    Block poison = Poison(480), out = poison;
    host.Process(out.data());
    EXPECT_EQ(out, poison); // the crashing block passes dry
    const std::string reason = events.WaitFor(Event::kRestarted);
    EXPECT_NE(reason.find("signal 6"), std::string::npos) << reason;
    EXPECT_NE(reason.find("good.so"), std::string::npos) << reason;
    EXPECT_NE(host.ProcessId(), first);

    std::uint32_t seed = 5;
    bool faded = false, full = false;
    for (int k = 0; k < 40 && !full; ++k) {
        Block in = Noise(480, seed), wet = Scaled(in, 2.0f);
        out = in;
        host.Process(out.data());
        ExpectDryWetOrBetween(in, wet, out);
        full = out == wet;
        faded |= out != wet && out != in;
    }
    EXPECT_TRUE(faded) << "the effect came back at full strength at once";
    EXPECT_TRUE(full) << "the restored program never came back";
    EXPECT_EQ(host.Programs(), 3);
    EXPECT_EQ(events.Count(Event::kRestarted), 1);
    EXPECT_EQ(host.Statistics().restarts, 1u);
}

// A restart takes the spare process started ahead (the helper running, nothing loaded) rather
// than starting one; a spare that died meanwhile is passed over, not blamed on the plug-in. Either
// way the plug-in comes back with its program and a new spare waits for the next restart.
TEST_F(Isolation, ARestartTakesTheSpareProcessStartedAhead) {
    for (const bool spareDies : {false, true}) {
        SCOPED_TRACE(spareDies ? "the spare died before the crash" : "the spare is ready");
        CIsolatedHost host;
        Events events;
        Prepare(host, events);
        ASSERT_TRUE(host.Load(Hostile("good").c_str()));
        host.SetProgram(2); // gain 2
        host.Setup(48000, 480);
        pid_t spare = -1;
        for (int k = 0; k < 500 && (spare = host.SpareProcessId()) < 0; ++k) std::this_thread::sleep_for(10ms);
        ASSERT_GT(spare, 0);
        EXPECT_NE(spare, host.ProcessId());
        if (spareDies) {
            ASSERT_EQ(kill(spare, SIGKILL), 0);
            siginfo_t info{};
            ASSERT_EQ(waitid(P_PID, static_cast<id_t>(spare), &info, WEXITED | WNOWAIT), 0); // dead, not reaped
        }

        Block poison = Poison(480);
        host.Process(poison.data());
        ASSERT_FALSE(events.WaitFor(Event::kRestarted).empty());
        EXPECT_EQ(host.ProcessId() == spare, !spareDies);
        EXPECT_EQ(host.Statistics().restarts, 1u);
        EXPECT_EQ(host.Statistics().spareRestarts, spareDies ? 0u : 1u);
        EXPECT_EQ(host.Statistics().failures, 1u);

        std::uint32_t seed = 23;
        Block in, out;
        for (int k = 0; k < 20; ++k) { // past the fade
            in = Noise(480, seed);
            out = in;
            host.Process(out.data());
        }
        EXPECT_EQ(out, Scaled(in, 2.0f));
        pid_t next = -1;
        for (int k = 0; k < 500 && ((next = host.SpareProcessId()) < 0 || next == spare); ++k)
            std::this_thread::sleep_for(10ms);
        EXPECT_GT(next, 0);
        EXPECT_NE(next, spare);
        EXPECT_NE(next, host.ProcessId());
    }
}

TEST_F(Isolation, RepeatedCrashesWithinAMinuteLeaveItDry) {
    CIsolatedHost host;
    Events events;
    Prepare(host, events);
    ASSERT_TRUE(host.Load(Hostile("good").c_str()));
    for (int crash = 0; crash < CIsolatedHost::kFailuresToGiveUp; ++crash) {
        // Wait for the restarted process to take blocks again, then crash it.
        for (int k = 0; k < 500 && events.Count(Event::kRestarted) < crash; ++k) std::this_thread::sleep_for(10ms);
        ASSERT_EQ(events.Count(Event::kRestarted), crash);
        Block poison = Poison(480);
        host.Process(poison.data());
    }
    const std::string reason = events.WaitFor(Event::kStaysDry);
    EXPECT_NE(reason.find("signal 6"), std::string::npos) << reason;
    EXPECT_EQ(events.Count(Event::kRestarted), CIsolatedHost::kFailuresToGiveUp - 1);
    std::uint32_t seed = 9;
    for (int k = 0; k < 5; ++k) {
        Block in = Noise(480, seed), out = in;
        host.Process(out.data());
        EXPECT_EQ(out, in);
    }
    // Loading it again is a fresh start.
    ASSERT_TRUE(host.Load(Hostile("good").c_str()));
    host.SetProgram(1);
    Block in = Noise(480, seed), out = in;
    host.Process(out.data());
    EXPECT_EQ(out, Scaled(in, 0.5f));
}

TEST_F(Isolation, AHungBlockPassesDryWithinHalfABlockAndTheHangIsRestarted) {
    CIsolatedHost host;
    Events events;
    Prepare(host, events);
    host.SetBlockWait(std::chrono::nanoseconds(0)); // the live stream's half a block
    ASSERT_TRUE(host.Load(Hostile("hang_process").c_str()));
    std::uint32_t seed = 13;
    auto longest = 0ns;
    const auto start = std::chrono::steady_clock::now();
    const auto until = start + 40s;
    while (events.Count(Event::kStaysDry) == 0 && std::chrono::steady_clock::now() < until) {
        Block in = Noise(480, seed), out = in;
        const auto t = std::chrono::steady_clock::now();
        host.Process(out.data());
        longest = std::max(longest, std::chrono::steady_clock::now() - t);
        ASSERT_EQ(out, in);
        // Late blocks alone restart nothing: only a block unanswered for the hang limit does.
        if (host.Statistics().failures > 0u) {
            ASSERT_GE(std::chrono::steady_clock::now() - start, CIsolatedHost::kHangLimit);
        }
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(events.Count(Event::kRestarted), CIsolatedHost::kFailuresToGiveUp - 1);
    EXPECT_NE(events.WaitFor(Event::kStaysDry, 0ms).find("stopped answering"), std::string::npos);
    // Half a block is 5 ms; the bound leaves room for a busy machine, not for waiting on the hang.
    EXPECT_LT(longest, 250ms);
    EXPECT_GT(host.LateCount(), 0u);
    EXPECT_EQ(host.LateCount(), host.Statistics().lateBlocks.load());
}

// A plug-in too slow for some blocks (a twentieth of a second on every seventh) is late for
// them, not broken: they pass dry and count as late, and the process runs on.
TEST_F(Isolation, LateBlocksAreCountedAsLateAndRestartNothing) {
    CIsolatedHost host;
    Events events;
    Prepare(host, events);
    host.SetBlockWait(std::chrono::nanoseconds(0));
    ASSERT_TRUE(host.Load(TAVI_SLOW_PLUGIN));
    host.Setup(48000, 480);
    const pid_t pid = host.ProcessId();
    std::uint32_t seed = 19;
    for (int k = 0; k < 150; ++k) {
        Block in = Noise(480, seed), out = in;
        host.Process(out.data());
        EXPECT_EQ(out, in); // it passes its input on, in time or not
        std::this_thread::sleep_for(2ms); // several blocks fall within one slow one
    }
    EXPECT_GT(host.LateCount(), 0u);
    // The fixture throws on every thirteenth block it takes and is late on every seventh: its
    // faults are those throws alone, fewer than its late blocks.
    EXPECT_LT(host.FaultCount(), host.LateCount());
    EXPECT_EQ(host.ProcessId(), pid);
    EXPECT_EQ(host.Statistics().failures, 0u);
    EXPECT_EQ(host.Statistics().restarts, 0u);
    EXPECT_EQ(events.Count(Event::kRestarted), 0);
    EXPECT_EQ(events.Count(Event::kStaysDry), 0);
}

// The caller's deadline replaces half a block, farther as well as nearer: with an output that
// has time to spare, the same slow blocks are waited for and none is late.
TEST_F(Isolation, ABlockWaitsUntilTheDeadlineItIsGiven) {
    CIsolatedHost host;
    Events events;
    Prepare(host, events);
    host.SetBlockWait(std::chrono::nanoseconds(0));
    ASSERT_TRUE(host.Load(TAVI_SLOW_PLUGIN));
    host.Setup(48000, 480);
    std::uint32_t seed = 29;
    for (int k = 0; k < 30; ++k) {
        Block in = Noise(480, seed), out = in;
        host.SetBlockDeadline(std::chrono::steady_clock::now() + 1s); // far beyond a slow block's 20 ms
        host.Process(out.data());
    }
    EXPECT_EQ(host.LateCount(), 0u);
    EXPECT_EQ(host.Statistics().restarts, 0u);
}

// Setting up again (the next stream's start) while the plug-in is stuck in a block does not wait
// for the process's answer, which would come only at the request's 5 s limit: it restarts it.
TEST_F(Isolation, SettingUpWhileThePlugInIsStuckInABlockRestartsItAtOnce) {
    CIsolatedHost host;
    Events events;
    Prepare(host, events);
    host.SetBlockWait(std::chrono::nanoseconds(0));
    ASSERT_TRUE(host.Load(Hostile("hang_process").c_str()));
    host.Setup(48000, 480);
    std::uint32_t seed = 17;
    Block in = Noise(480, seed), out = in;
    host.Process(out.data()); // the process takes the block and never finishes it
    EXPECT_EQ(out, in);
    const auto t = std::chrono::steady_clock::now();
    host.Setup(48000, 240);
    EXPECT_LT(std::chrono::steady_clock::now() - t, 2s);
    EXPECT_FALSE(events.WaitFor(Event::kRestarted).empty());
}

TEST_F(Isolation, AnEditorThatCrashesOnOpeningLosesItsWindowAndThePlugInComesBack) {
    CIsolatedHost host;
    Events events;
    Prepare(host, events);
    ASSERT_TRUE(host.Load(Hostile("crash_editopen").c_str()));
    EXPECT_TRUE(host.HasEditor());
    // The caller shows the plain editor in the window instead, with this reason.
    EXPECT_FALSE(host.OpenEditor(0));
    EXPECT_NE(host.EditorFailure().find("ended the plug-in's process"), std::string::npos) << host.EditorFailure();
    EXPECT_NE(events.WaitFor(Event::kRestarted).find("signal 11"), std::string::npos);
    host.SetProgram(2);
    std::uint32_t seed = 17;
    Block in = Noise(480, seed), out = in;
    for (int k = 0; k < 20; ++k) { // past the fade
        in = Noise(480, seed);
        out = in;
        host.Process(out.data());
    }
    EXPECT_EQ(out, Scaled(in, 2.0f)) << host.Statistics().lateBlocks << " late, " << host.Statistics().dryBlocks
                                     << " dry, " << host.Statistics().restarts << " restarts";
}

TEST_F(Isolation, TheHostProcessEndsWithItsStarter) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t starter = fork();
    ASSERT_GE(starter, 0);
    if (starter == 0) {
        CIsolatedHost host;
        pid_t child = host.Load(Hostile("good").c_str()) ? host.ProcessId() : -1;
        (void)!write(fds[1], &child, sizeof child);
        _exit(0); // no unload: only the parent-death signal ends the host process
    }
    close(fds[1]);
    pid_t child = -1;
    ASSERT_EQ(read(fds[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
    close(fds[0]);
    waitpid(starter, nullptr, 0);
    ASSERT_GT(child, 0);
    // Gone, or a zombie waiting for whoever adopted it.
    auto alive = [&] {
        std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
        std::string pid, name, state;
        return stat >> pid >> name >> state && state != "Z";
    };
    for (int k = 0; k < 500 && alive(); ++k) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(alive());
}

// On a desktop where only rtkit grants real-time, the plug-in's audio thread gets it there: the
// process's block is the stream thread's other half.
TEST_F(Isolation, ThePlugInsAudioThreadAsksRtkitWhenRefusedDirectly) {
    if (geteuid() != 0) GTEST_SKIP() << "the stand-in rtkit needs root to grant";
    rtkit_standin::PrivateBus bus;
    ASSERT_TRUE(bus.Up());
    std::unique_ptr<rtkit_standin::Rtkit> rtkit;
    const int status = rtkit_standin::RunUnprivileged(
        bus.address, [&] { rtkit = std::make_unique<rtkit_standin::Rtkit>(bus.address, true); },
        [&] {
            CIsolatedHost host;
            host.SetBlockWait(2s);
            if (!host.Load(Fixture("gain").c_str())) return 10;
            host.Setup(48000, 256);
            std::uint32_t seed = 3;
            Block block = Noise(256, seed);
            host.Process(block.data());
            return host.Statistics().lateBlocks == 0 && host.FaultCount() == 0 ? 0 : 11;
        });
    ASSERT_TRUE(rtkit->Serving());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    // One audio thread per set-up of the shared blocks.
    const auto requests = rtkit->Requests();
    ASSERT_FALSE(requests.empty());
    for (const auto& r : requests) {
        EXPECT_EQ(r.process, "tavi_plughost");
        EXPECT_NE(r.tid, r.pid) << r.thread; // its audio thread, not its main one
        EXPECT_EQ(r.priority, rtkit_standin::kMaxPriority);
        EXPECT_TRUE(r.granted);
    }
}

} // namespace
