// An effect plug-in run in a host process of its own (tavi_plughost): Tavi's side of it. It
// loads, sets up and processes like an in-process host, but a plug-in that crashes, hangs or
// exits ends only its process:
//  - a block waits for the process until the deadline its caller gives (the engine's: what the
//    output has queued), else half its length; a late block leaves the input as it came (dry)
//    and counts as late, not as a fault: a slow plug-in is not a broken one;
//  - when the process ends or has not answered a block for kHangLimit, blocks pass dry while
//    a new process loads the plug-in and gets its program and state back, and the effect fades in.
//    That process is a spare started ahead (the helper running, nothing loaded), so a restart
//    costs the plug-in's load and state, not a program's start;
//  - after repeated failures within a minute it stays dry.
// Load/Unload/SetProgram/editor calls on one controlling thread; Setup and Process on the
// stream thread, as with the in-process host. Events are reported on a thread of its own.
// What a user interface reads on every tick (counts, latency, facts, the editor's size, the
// last state) never waits on the process nor on a restart: it is the latest value known.
#pragma once

#include "IEffectHost.h"
#include "PluginProcess.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CIsolatedHost : public IEffectHost {
public:
    enum class Event {
        kRestarted,  // the plug-in failed and runs again
        kStaysDry,   // it failed too often; blocks pass dry until it is loaded again
        kEditorLost, // its process ended with the editor open: the editor window is empty now
    };
    // path: the plug-in file; reason: how it failed ("signal 11", "stopped answering").
    using Listener = std::function<void(Event event, const std::string& path, const std::string& reason)>;

    struct Stats {
        std::atomic<std::uint64_t> lateBlocks{0}; // passed dry: the process did not answer in time
        std::atomic<std::uint64_t> dryBlocks{0};  // passed dry while no process was ready, or lost with one
        std::atomic<std::uint64_t> restarts{0};
        std::atomic<std::uint64_t> spareRestarts{0}; // of those, into the spare started ahead
        std::atomic<std::uint64_t> failures{0};
        // From the moment a failure was seen to the restarted plug-in's first chance at a block.
        std::atomic<std::uint64_t> lastRecoveryNanos{0};
    };

    // A block unanswered this long is a hang, not slowness: the process is restarted.
    static constexpr std::chrono::seconds kHangLimit{2};
    static constexpr int kFailuresToGiveUp = 3; // within kFailureWindow
    static constexpr std::chrono::seconds kFailureWindow{60};
    static constexpr int kFadeFrames = 960; // 20 ms at 48 kHz: long enough to make no click

    CIsolatedHost();
    ~CIsolatedHost() override;
    CIsolatedHost(const CIsolatedHost&) = delete;
    CIsolatedHost& operator=(const CIsolatedHost&) = delete;

    // Set before Load.
    void SetListener(Listener listener) { m_listener = std::move(listener); }
    // How long a block may wait for the process; zero (the default): half the block, as a live
    // stream needs. An offline render may wait longer for a slow plug-in.
    void SetBlockWait(std::chrono::nanoseconds wait) { m_blockWait = wait; }
    // With the live wait (no SetBlockWait), the next block waits until the deadline instead of
    // half its length.
    void SetBlockDeadline(std::chrono::steady_clock::time_point deadline) override { m_blockDeadline = deadline; }
    // Offline: a block that finds the plug-in being restarted waits for it instead of passing dry.
    void SetWaitForRestart(bool wait) { m_waitForRestart = wait; }
    // How long loading (effOpen, program count) may take before the process counts as hung.
    void SetLoadTimeout(int ms) { m_loadTimeoutMs = ms; }

    bool Load(const char* location) override;
    // From any thread, for a host being given up while another thread loads it: the process
    // loading is ended at once and the Load fails (now or when it begins).
    void Abort();
    void Unload() override;
    bool IsLoaded() const override { return m_loaded; }
    // After a failed Load: true when the process crashed, hung or exited while loading (as
    // opposed to a file that is simply not a plug-in).
    bool LoadCrashed() const { return m_loadCrashed; }
    std::string LoadFailure() const override;
    std::string Name() const override;

    void Setup(std::uint32_t sampleRate, std::int32_t blockSize) override;
    void Process(std::int16_t* samples) override;
    // Blocks that passed dry because of the plug-in: caught faults in the process, and blocks
    // while it was restarted. Late blocks are LateCount's.
    std::uint64_t FaultCount() const override;
    std::uint64_t SilencedCount() const override;
    std::uint64_t LateCount() const override { return m_stats.lateBlocks.load(); }
    int LatencyFrames() const override;

    int Programs() const override;
    std::string ProgramName(int index) override;
    std::int32_t SetProgram(std::int32_t index) override;

    int ParameterCount() const override;
    EffectParameterInfo ParameterInfo(int index) override;
    float GetParameter(int index) override;
    bool GetParameters(std::vector<float>& values) override;
    void SetParameter(int index, float value) override;
    std::string ParameterDisplay(int index) override;

    // The latest state; during a restart the last one read.
    bool GetState(std::vector<std::uint8_t>& state) override;
    bool KnownState(std::vector<std::uint8_t>& state) override; // the last one read, at once
    bool SetState(const std::vector<std::uint8_t>& state) override;

    bool HasEditor() const override;
    bool EditorHasOwnWindow() const override;
    std::string EditorFailure() const override;
    // The size last reported; a fresh one is asked for on the supervisor's thread and shows in
    // a later call. EditorShowing likewise.
    bool EditorSize(int& width, int& height) override;
    // The host process opens the editor inside parentWindow (or its own window beside it) and
    // gives it its idle calls itself. A process that ends while opening it costs the editor
    // only: false, with the reason.
    bool OpenEditor(unsigned long parentWindow) override;
    void SetEditorTitle(const std::string& title) override;
    bool EditorShowing() override;
    void IdleEditor() override {}
    void CloseEditor() override;
    bool EditorResizable() const override;
    bool ResizeEditor(int width, int height) override;

    const Stats& Statistics() const { return m_stats; }
    // The current process (tests, the benchmark); -1 when none runs.
    pid_t ProcessId() const;
    // The spare process the next restart takes; -1 while none is ready.
    pid_t SpareProcessId() const;

private:
    using Clock = std::chrono::steady_clock;
    struct Pending {
        Event event;
        std::string reason;
    };

    bool Call(isolation::Op op, isolation::Message& reply, int timeoutMs, std::int32_t index = 0,
              std::int64_t value = 0, double opt = 0, std::string payload = {}, int fd = -1);
    bool TakeSpare();
    bool StartProcess(std::string& failure, bool& crashed);
    bool SetupProcess();
    void Snapshot();
    void Restore();
    void Retract();
    void Publish(bool fadeIn);
    void MarkFailed();
    void Supervise();
    void Recover(const std::string& reason, std::vector<Pending>& events);
    void Deliver(const std::vector<Pending>& events);
    void Miss(Clock::time_point now);
    void Wake();
    void ReadEditor(); // its size and whether its own window shows, for the readers below
    void KillLoading();
    void PublishFacts(); // m_name and m_facts for the readers that do not wait
    std::uint64_t Count(std::atomic<std::uint64_t> isolation::SharedHeader::*counter,
                        const std::atomic<std::int64_t>& base, std::uint64_t& known) const;

    // The controlling side: everything below is guarded by m_control.
    mutable std::timed_mutex m_control;
    isolation::PluginProcess m_process;
    isolation::PluginProcess m_spare; // started by the supervisor while a plug-in is loaded
    std::string m_path;
    isolation::PluginFacts m_facts;
    std::int32_t m_program = 0;
    std::uint32_t m_sampleRate = 48000;
    std::int32_t m_blockSize = 480;
    std::string m_name;
    std::string m_state; // the last state read from the plug-in (written under m_known too)
    bool m_hasState = false;
    bool m_editorOpen = false;
    std::string m_editorFailure;
    bool m_gaveUp = false;
    bool m_setupRefused = false; // the last set-up was refused: nothing is published
    std::deque<Clock::time_point> m_failureTimes;
    Clock::time_point m_lastSnapshot;
    Clock::time_point m_failedAt;
    // Caught faults of processes that have ended, and of those the blocks played as silence;
    // written under m_control, read by Count.
    std::atomic<std::int64_t> m_faultBase{0};
    std::atomic<std::int64_t> m_silencedBase{0};
    std::string m_loadFailure;
    std::atomic<bool> m_loaded{false};
    std::atomic<bool> m_loadCrashed{false};

    // The latest values known, for readers that do not wait (guarded by m_known).
    mutable std::mutex m_known;
    std::string m_knownName;
    isolation::PluginFacts m_knownFacts;
    mutable std::uint64_t m_knownFaults = 0;
    mutable std::uint64_t m_knownSilenced = 0;
    int m_editorWidth = 0, m_editorHeight = 0; // 0: not known
    bool m_editorShowing = false;              // an editor in a window of its own shows
    std::atomic<bool> m_editorWanted{false};   // the supervisor is to ask how the editor is

    // A process loading the plug-in, for Abort and Unload to end (guarded by m_loading).
    std::mutex m_loading;
    pid_t m_loadingPid = -1;
    bool m_aborted = false;

    // The stream thread's side.
    std::atomic<isolation::SharedHeader*> m_live{nullptr};
    std::atomic<bool> m_busy{false};
    mutable std::atomic<int> m_readers{0}; // Count and LatencyFrames reading the live block
    std::atomic<bool> m_failed{false};
    int m_liveFrames = 0;
    Clock::time_point m_sentAt{}; // when the block the process has now was handed over
    int m_fadePos = kFadeFrames;
    std::chrono::nanoseconds m_blockWait{0};
    Clock::time_point m_blockDeadline{}; // the stream thread's: for the next block only
    bool m_waitForRestart = false;
    std::atomic<bool> m_recovering{false};

    int m_loadTimeoutMs = 10000;
    Listener m_listener;
    Stats m_stats;
    int m_wake = -1; // eventfd: the supervisor has something to look at
    std::atomic<bool> m_stop{false};
    std::thread m_supervisor;
};
