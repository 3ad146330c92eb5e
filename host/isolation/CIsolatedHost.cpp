/*
 * Runs an effect plug-in in a separate process and keeps audio flowing when that process crashes
 * or hangs. Control requests go through Call, which is used under m_control. Audio blocks go
 * through a shared header with request and done counters and futex waits in Process, which takes
 * no mutex at all. A supervisor thread, started by Load and joined by Unload, waits on an eventfd
 * and the process descriptor; on a crash or MarkFailed it calls Recover, which retracts the shared
 * block, restarts from a spare or a new process, restores program and state, and publishes again
 * with a fade-in, or gives up after too many failures in a window. Facts, state and counts that
 * other threads read are copied under m_known, or read lock-free under m_readers.
 */
#include "CIsolatedHost.h"


#include <algorithm>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <utility>

using namespace isolation;

namespace {

// Time limits in milliseconds for ordinary requests, state reads and the quit sent by Unload;
// loads and editor openings use m_loadTimeoutMs instead.
constexpr int kRequestTimeoutMs = 5000;
constexpr int kStateTimeoutMs = 2000;
constexpr int kQuitTimeoutMs = 2000;
// The plug-in's state is read this often, so a restart brings back what the user set lately.
constexpr auto kSnapshotPeriod = std::chrono::seconds(2);
// How often GetState, waiting for another request to end, looks whether a restart holds it up.
constexpr auto kStateLockWait = std::chrono::milliseconds(5);

// Linear crossfade: pos 0 gives dry, pos kFadeFrames gives wet. With dry 1000, wet 3000 and pos at
// half of an even kFadeFrames, the result is 1000 + 2000/2 = 2000; the division truncates toward
// zero.
inline std::int16_t Mix(std::int16_t dry, std::int16_t wet, int pos) {
    return static_cast<std::int16_t>(dry + (static_cast<std::int32_t>(wet) - dry) * pos /
                                               CIsolatedHost::kFadeFrames);
}

} // namespace

// The eventfd is non-blocking so that Supervise can drain it by reading until a read fails; if
// creation fails, m_wake is -1 and Wake writes nothing.
CIsolatedHost::CIsolatedHost() : m_wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

// Unload joins the supervisor before the eventfd it polls is closed.
CIsolatedHost::~CIsolatedHost() {
    Unload();
    if (m_wake >= 0) close(m_wake);
}

// Any request that gets no answer marks the process failed, so the supervisor restarts it; a
// process that is not running is not asked at all.
bool CIsolatedHost::Call(Op op, Message& reply, int timeoutMs, std::int32_t index, std::int64_t value,
                         double opt, std::string payload, int fd) {
    // A process marked failed is about to be restarted: asking it again would only wait out
    // the time limit once more, holding m_control from the restart meanwhile.
    if (!m_process.Running() || m_failed) return false;
    Message request;
    request.header.op = op;
    request.header.index = index;
    request.header.value = value;
    request.header.opt = opt;
    request.payload = std::move(payload);
    // The optional fd travels with the request; SetupProcess sends the shared block this way.
    if (m_process.Request(request, reply, timeoutMs, fd)) return true;
    MarkFailed();
    return false;
}

void CIsolatedHost::MarkFailed() {
    // The exchange makes only the first marking wake the supervisor; later markings before Recover
    // clears the flag do nothing.
    if (m_failed.exchange(true)) return;
    Wake();
}

void CIsolatedHost::Wake() {
    std::uint64_t one = 1;
    // Adds one to the eventfd counter so the poll in Supervise returns; the write's result is
    // ignored.
    if (m_wake >= 0) (void)!write(m_wake, &one, sizeof one);
}

// Reads a counter of the live process without m_control: Retract waits for readers before the
// block can go. Between a retraction and its count joining the base a reading comes out low;
// counts only grow, so the highest seen stands.
std::uint64_t CIsolatedHost::Count(std::atomic<std::uint64_t> isolation::SharedHeader::*counter,
                                   const std::atomic<std::int64_t>& base, std::uint64_t& known) const {
    // The reader count goes up before m_live is loaded, so Retract, which clears m_live and then
    // waits for the count to reach zero, does not fold this header's count into the base while it
    // is being read.
    m_readers.fetch_add(1);
    std::int64_t n = base.load();
    if (SharedHeader* h = m_live.load()) n += static_cast<std::int64_t>((h->*counter).load(std::memory_order_relaxed));
    m_readers.fetch_sub(1);
    std::lock_guard lock(m_known);
    // After Publish took a header's 5 faults off the base, the base is -5, and a header showing 8
    // gives 3; a sum of zero or less leaves known as it was.
    if (n > 0) known = std::max(known, static_cast<std::uint64_t>(n));
    return known;
}

// SIGKILL goes to the process group (negative pid) and to the pid itself, and only while
// StartProcess has published a pid; m_loading keeps that pid from being cleared during the kill.
void CIsolatedHost::KillLoading() {
    std::lock_guard lock(m_loading);
    if (m_loadingPid > 0) {
        kill(-m_loadingPid, SIGKILL);
        kill(m_loadingPid, SIGKILL);
    }
}

void CIsolatedHost::Abort() {
    {
        std::lock_guard lock(m_loading);
        // Set first so that a StartProcess that has not yet published its pid gives up on its own,
        // while KillLoading ends a load already under way.
        m_aborted = true;
    }
    KillLoading();
}

void CIsolatedHost::PublishFacts() {
    // Copies taken under m_known let Name, Programs, ParameterCount and the editor queries answer
    // without waiting on m_control.
    std::lock_guard lock(m_known);
    m_knownName = m_name;
    m_knownFacts = m_facts;
}

// The spare becomes the current process, unless it has ended meanwhile.
bool CIsolatedHost::TakeSpare() {
    // A spare that has ended is killed and refused, so StartProcess starts a fresh process
    // instead.
    if (!m_spare.Running() || m_spare.Ended()) {
        m_spare.Kill();
        return false;
    }
    m_process = std::move(m_spare);
    return true;
}

// Loads m_path in the current process (a spare taken) or in one started now. failure/crashed
// describe a failed load.
bool CIsolatedHost::StartProcess(std::string& failure, bool& crashed) {
    crashed = false;
    // A process is started here only when none is running, which is when no spare was taken.
    if (!m_process.Running() && !m_process.Start()) {
        failure = m_process.EndReason();
        return false;
    }
    {
        // Published while it loads: a load that hangs is ended by Abort or Unload, not waited out.
        std::lock_guard lock(m_loading);
        // Checked under the same lock Abort sets it under, so either this sees the flag or Abort
        // sees the pid.
        if (m_aborted) {
            m_process.Kill();
            failure = "given up";
            return false;
        }
        m_loadingPid = m_process.Pid();
    }
    Message reply;
    const bool answered = Call(Op::kLoad, reply, m_loadTimeoutMs, 0, 0, 0, m_path);
    {
        std::lock_guard lock(m_loading);
        m_loadingPid = -1;
    }
    // Waiting up to 500 ms tells a process that died from one that hangs. m_failed, set by Call,
    // is cleared because the failure is reported here and Call refuses every request while it is
    // set.
    if (!answered) {
        crashed = true;
        const bool ended = m_process.WaitEnded(500);
        failure = ended ? "it ended while loading (" + m_process.EndReason() + ")"
                        : "it did not finish loading within " + std::to_string(m_loadTimeoutMs) + " ms";
        m_process.Kill();
        m_failed = false;
        return false;
    }
    // A good answer has value 1 and a payload holding the raw PluginFacts bytes followed by the
    // plug-in's name.
    if (reply.header.value != 1 || reply.payload.size() < sizeof(PluginFacts)) {
        failure = reply.payload.empty() ? "it does not load as an effect plug-in" : reply.payload;
        m_process.Kill();
        return false;
    }
    std::memcpy(&m_facts, reply.payload.data(), sizeof m_facts);
    m_name = reply.payload.substr(sizeof m_facts);
    PublishFacts();
    return true;
}

bool CIsolatedHost::SetupProcess() {
    // The shared block is sized for the block size, and its descriptor is sent with the request;
    // index carries the block size and value the sample rate.
    const int fd = m_process.PrepareShared(m_blockSize);
    Message reply;
    if (!Call(Op::kSetup, reply, kRequestTimeoutMs, m_blockSize, m_sampleRate, 0, {}, fd)) return false;
    return reply.header.value == 1;
}

void CIsolatedHost::Snapshot() {
    Message reply;
    // On failure the last state read stays, and m_lastSnapshot keeps its old time, so Supervise
    // asks again on its next turn.
    if (!Call(Op::kGetState, reply, kStateTimeoutMs)) return;
    std::lock_guard lock(m_known);
    m_hasState = reply.header.value == 1;
    m_state = std::move(reply.payload);
    m_lastSnapshot = Clock::now();
}

void CIsolatedHost::Restore() {
    Message reply;
    // The program goes first and the saved state after it. Their results are not checked here: a
    // request that fails marks the process failed, and Recover looks at m_failed after
    // SetupProcess.
    Call(Op::kSetProgram, reply, kRequestTimeoutMs, m_program);
    if (m_hasState) Call(Op::kSetState, reply, kRequestTimeoutMs, 0, 0, 0, m_state);
}

void CIsolatedHost::Retract() {
    // Only blocks that were published count here: Publish took their counts off the base.
    SharedHeader* h = m_live.exchange(nullptr);
    while (m_busy.load() || m_readers.load()) std::this_thread::yield();
    // The header's counts return to the bases only after m_live is cleared and Process and every
    // reader have let go, so totals keep growing once the header is gone.
    if (h) {
        m_faultBase += static_cast<std::int64_t>(h->faults.load(std::memory_order_relaxed));
        m_silencedBase += static_cast<std::int64_t>(h->silenced.load(std::memory_order_relaxed));
    }
}

void CIsolatedHost::Publish(bool fadeIn) {
    SharedHeader* h = m_process.Shared();
    // A failed process, or a block size refused by Setup, is not published: Process then passes
    // blocks through dry.
    if (!h || m_failed || m_setupRefused) return;
    m_faultBase -= static_cast<std::int64_t>(h->faults.load(std::memory_order_relaxed)); // counted again by FaultCount
    m_silencedBase -= static_cast<std::int64_t>(h->silenced.load(std::memory_order_relaxed));
    // Process writes this many frames per block, fixed at publication until the next Publish.
    m_liveFrames = m_blockSize;
    // After a restart the output fades from dry to wet over kFadeFrames; otherwise it is wet at
    // once.
    m_fadePos = fadeIn ? 0 : kFadeFrames;
    m_live.store(h);
}

bool CIsolatedHost::Load(const char* location) {
    // Unload runs before m_control is taken because it joins the supervisor, which takes
    // m_control.
    Unload();
    std::lock_guard lock(m_control);
    m_loadCrashed = false;
    m_loadFailure.clear();
    if (!location || !*location) {
        m_loadFailure = "no plug-in named";
        return false;
    }
    {
        m_path = location;
        m_facts = {};
        m_program = 0;
        m_name.clear();
        {
            std::lock_guard known(m_known);
            m_state.clear();
            m_hasState = false;
            m_editorWidth = m_editorHeight = 0;
            m_editorShowing = false;
        }
        PublishFacts();
        m_gaveUp = false;
        m_failureTimes.clear();
        m_faultBase = 0;
        m_silencedBase = 0;
        {
            std::lock_guard known(m_known);
            m_knownFaults = m_knownSilenced = 0;
        }
        m_failed = false;
        // Used until the first Setup, which a restart also applies.
        m_sampleRate = 48000;
        m_blockSize = 480;
        m_setupRefused = false;
        bool crashed = false;
        if (!StartProcess(m_loadFailure, crashed)) {
            m_loadCrashed = crashed;
            return false;
        }
        if (!SetupProcess()) {
            m_loadCrashed = true;
            m_loadFailure = "it failed while being set up";
            m_process.Kill();
            m_failed = false;
            return false;
        }
        // Reading the state at once gives a restart something to restore from the first failure
        // on.
        Snapshot();
        Publish(false);
        m_loaded = true;
    }
    m_stop = false;
    m_supervisor = std::thread([this] { Supervise(); });
    return true;
}

void CIsolatedHost::Unload() {
    // The supervisor is joined before m_control is taken, since a restart may hold m_control;
    // KillLoading lets a hanging load return, and m_stop makes Recover give up.
    if (m_supervisor.joinable()) {
        m_stop = true;
        Wake();
        KillLoading(); // a restart waiting on a hanging load gives up now
        m_supervisor.join();
    }
    std::lock_guard lock(m_control);
    // Process stops using the block before the process is asked to quit; the kill follows whether
    // or not it answered.
    Retract();
    if (m_process.Running()) {
        Message reply;
        Call(Op::kQuit, reply, kQuitTimeoutMs);
    }
    m_process.Kill();
    m_spare.Kill();
    m_loaded = false;
    m_editorOpen = false;
    m_failed = false;
    m_facts = {};
    PublishFacts();
}

void CIsolatedHost::Setup(std::uint32_t sampleRate, std::int32_t blockSize) {
    std::lock_guard lock(m_control);
    if (!m_loaded) return;
    // Valid sizes are 1 to kMaxBlockSize; any other leaves the earlier rate and size stored.
    m_setupRefused = blockSize < 1 || blockSize > kMaxBlockSize;
    if (m_setupRefused) { // blocks pass through until a set-up that can be honoured
        Retract();
        return;
    }
    m_sampleRate = sampleRate;
    m_blockSize = blockSize;
    if (m_gaveUp || !m_process.Running()) return; // a restart sets the process up as it is now
    Retract();
    // A process still inside the last block (a plug-in stuck in its processing) would answer a
    // set-up only at the request's time limit, holding a stream's start and stop that long: it is
    // restarted instead, and the restart sets it up.
    if (SharedHeader* h = m_process.Shared();
        h && h->done.load(std::memory_order_acquire) != h->request.load(std::memory_order_relaxed)) {
        MarkFailed();
        return;
    }
    // Published again at the new size; if set-up fails, the block stays retracted and Call has
    // marked the process failed, or the process refused it.
    if (SetupProcess()) Publish(false);
}

void CIsolatedHost::Miss(Clock::time_point now) {
    m_stats.lateBlocks.fetch_add(1, std::memory_order_relaxed);
    // A late block only counts; the process is marked failed only when the block sent at m_sentAt
    // is still outstanding kHangLimit later, since every block after it is skipped while it is.
    if (now - m_sentAt >= kHangLimit) MarkFailed();
}

void CIsolatedHost::Process(std::int16_t* samples) {
    // A deadline given for this block is used once and cleared, so the next block falls back to
    // its own wait.
    const Clock::time_point given = std::exchange(m_blockDeadline, Clock::time_point{});
    if (m_waitForRestart)
        while (m_recovering.load() && !m_live.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Raised before m_live is read, so Retract's wait covers every use of the header from here on.
    m_busy.store(true);
    SharedHeader* h = m_live.load();
    if (!h) {
        m_busy.store(false);
        // With no process published the samples are left as they came in; such blocks count as
        // faults only while a plug-in is loaded.
        if (m_loaded.load(std::memory_order_relaxed)) m_stats.dryBlocks.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    const int frames = m_liveFrames;
    const std::uint32_t sent = h->request.load(std::memory_order_relaxed);
    // The block before is still in the process: this one must not overwrite it.
    if (h->done.load(std::memory_order_acquire) != sent) {
        Miss(Clock::now());
        m_busy.store(false);
        return;
    }
    std::int16_t* shared = SharedSamples(h);
    // Four bytes a frame: two interleaved 16-bit channels.
    std::memcpy(shared, samples, static_cast<std::size_t>(frames) * 4);
    h->frames = frames;
    const std::uint32_t mine = sent + 1;
    m_sentAt = Clock::now();
    // The release store makes the samples and frame count visible before the new counter; the
    // futex wake rouses the process if it sleeps on it.
    h->request.store(mine, std::memory_order_release);
    FutexWake(&h->request);

    // By default half the block's length: 480 frames at 48000 Hz give 500,000,000 * 480 / 48000 =
    // 5,000,000 ns, 5 ms. m_blockWait overrides this, and a deadline given for the block replaces
    // the default only when m_blockWait is zero.
    const auto wait = m_blockWait.count() > 0
                          ? m_blockWait
                          : std::chrono::nanoseconds(500'000'000LL * frames / std::max<std::uint32_t>(1, m_sampleRate));
    auto deadline = Clock::now() + wait;
    if (m_blockWait.count() == 0 && given != Clock::time_point{}) deadline = given;
    for (;;) {
        const std::uint32_t done = h->done.load(std::memory_order_acquire);
        if (done == mine) break;
        auto left = deadline - Clock::now();
        // A process found dead is given up at once, not after the whole wait; its block was
        // lost to the crash, not late.
        if (m_live.load(std::memory_order_relaxed) != h) {
            m_stats.dryBlocks.fetch_add(1, std::memory_order_relaxed);
            m_busy.store(false);
            return;
        }
        // The samples stay dry; the block remains in the process, so later blocks also miss until
        // done catches up.
        if (left <= std::chrono::nanoseconds::zero()) {
            Miss(Clock::now());
            m_busy.store(false);
            return;
        }
        // Sleeps are capped at 10 ms, so a retraction during the wait is noticed within that time.
        left = std::min<Clock::duration>(left, std::chrono::milliseconds(10));
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        const timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
        // Returns when done changes from the value read, on timeout, or spuriously; the loop
        // checks again each time.
        FutexWait(&h->done, done, &ts);
    }
    if (m_fadePos >= kFadeFrames) {
        std::memcpy(samples, shared, static_cast<std::size_t>(frames) * 4);
    } else {
        // Frame i gets pos m_fadePos + i: with m_fadePos 0 and a 480-frame block, frame 100 is
        // mixed at pos 100, and the next block starts at min(480, kFadeFrames).
        for (int i = 0; i < frames; ++i) {
            const int pos = std::min(m_fadePos + i, kFadeFrames);
            samples[2 * i] = Mix(samples[2 * i], shared[2 * i], pos);
            samples[2 * i + 1] = Mix(samples[2 * i + 1], shared[2 * i + 1], pos);
        }
        m_fadePos = std::min(m_fadePos + frames, kFadeFrames);
    }
    m_busy.store(false);
}

std::int32_t CIsolatedHost::SetProgram(std::int32_t index) {
    std::lock_guard lock(m_control);
    // The range comes from the facts the process reported at load.
    if (!m_loaded || index < 0 || index >= m_facts.programs) return -1;
    Message reply;
    if (!Call(Op::kSetProgram, reply, kRequestTimeoutMs, index)) {
        // Restore applies it to the next process, so the caller is told it was taken.
        m_program = index; // applied when the process runs again
        return index;
    }
    // The process answers with the program it selected; a negative value means it refused.
    const auto selected = static_cast<std::int32_t>(reply.header.value);
    if (selected < 0) return -1;
    m_program = selected;
    // The state is read again so that a restart brings back this program's settings.
    Snapshot();
    return m_program;
}

std::string CIsolatedHost::LoadFailure() const {
    std::lock_guard lock(m_control);
    return m_loadFailure;
}

std::string CIsolatedHost::Name() const {
    std::lock_guard lock(m_known);
    return m_knownName;
}

int CIsolatedHost::LatencyFrames() const {
    std::int32_t plusOne = 0;
    m_readers.fetch_add(1); // as Count reads
    if (SharedHeader* h = m_live.load()) plusOne = h->latencyPlusOne.load(std::memory_order_relaxed);
    m_readers.fetch_sub(1);
    // A header value of 0 means the process has reported no latency; 65 stands for 64 frames.
    if (plusOne > 0) return plusOne - 1;
    std::lock_guard lock(m_known);
    return m_knownFacts.latency; // as it was when loaded
}

int CIsolatedHost::Programs() const {
    std::lock_guard lock(m_known);
    return m_knownFacts.programs;
}

std::string CIsolatedHost::ProgramName(int index) {
    std::lock_guard lock(m_control);
    Message reply;
    if (!m_loaded || !Call(Op::kProgramName, reply, kRequestTimeoutMs, index)) return {};
    return reply.payload;
}

int CIsolatedHost::ParameterCount() const {
    std::lock_guard lock(m_known);
    return m_knownFacts.parameters;
}

EffectParameterInfo CIsolatedHost::ParameterInfo(int index) {
    std::lock_guard lock(m_control);
    EffectParameterInfo info;
    Message reply;
    if (m_loaded && Call(Op::kParameterInfo, reply, kRequestTimeoutMs, index) &&
        !DecodeParameterInfo(reply.payload, info))
        info = {};
    return info;
}

float CIsolatedHost::GetParameter(int index) {
    std::lock_guard lock(m_control);
    Message reply;
    if (!m_loaded || !Call(Op::kGetParameter, reply, kRequestTimeoutMs, index)) return 0.0f;
    return static_cast<float>(reply.header.opt);
}

bool CIsolatedHost::GetParameters(std::vector<float>& values) {
    std::lock_guard lock(m_control);
    Message reply;
    // The payload must hold whole floats: 12 bytes give three values, 10 bytes are refused.
    if (!m_loaded || !Call(Op::kGetParameters, reply, kRequestTimeoutMs) || reply.header.value != 1 ||
        reply.payload.size() % sizeof(float) != 0)
        return false;
    values.resize(reply.payload.size() / sizeof(float));
    std::memcpy(values.data(), reply.payload.data(), reply.payload.size());
    return true;
}

void CIsolatedHost::SetParameter(int index, float value) {
    std::lock_guard lock(m_control);
    Message reply;
    if (m_loaded) Call(Op::kSetParameter, reply, kRequestTimeoutMs, index, 0, value);
}

std::string CIsolatedHost::ParameterDisplay(int index) {
    std::lock_guard lock(m_control);
    Message reply;
    if (!m_loaded || !Call(Op::kParameterDisplay, reply, kRequestTimeoutMs, index)) return {};
    return reply.payload;
}

bool CIsolatedHost::GetState(std::vector<std::uint8_t>& state) {
    {
        // Other requests end soon; a restart may take as long as a hanging load.
        std::unique_lock lock(m_control, std::defer_lock);
        // Tries the lock in 5 ms steps and stops once it holds it, once nothing is loaded, or once
        // a recovery is running; without the lock the last snapshot is returned.
        while (m_loaded && !lock.try_lock_for(kStateLockWait) && !m_recovering) {
        }
        if (lock) Snapshot(); // the latest, when the process answers; else the last one read
    }
    return KnownState(state);
}

bool CIsolatedHost::KnownState(std::vector<std::uint8_t>& state) {
    std::lock_guard lock(m_known);
    // Returns false until a snapshot has reported state, and after an Unload.
    if (!m_loaded || !m_hasState) return false;
    state.assign(m_state.begin(), m_state.end());
    return true;
}

bool CIsolatedHost::SetState(const std::vector<std::uint8_t>& state) {
    std::lock_guard lock(m_control);
    Message reply;
    if (!m_loaded || !Call(Op::kSetState, reply, kRequestTimeoutMs, 0, 0, 0, std::string(state.begin(), state.end())) ||
        reply.header.value != 1)
        return false;
    // Read back so that a restart restores the state just set.
    Snapshot();
    return true;
}

bool CIsolatedHost::HasEditor() const {
    std::lock_guard lock(m_known);
    return m_loaded && m_knownFacts.hasEditor;
}

bool CIsolatedHost::EditorSize(int& width, int& height) {
    // Asked for often (an editor may change its size at any time): a process that stops
    // answering must not hold the caller, so the supervisor asks and this tells the last answer.
    if (!m_loaded) return false;
    // Only the first ask before the supervisor clears the flag wakes it, so frequent calls cost
    // one wake.
    if (!m_editorWanted.exchange(true)) Wake();
    std::lock_guard lock(m_known);
    if (m_editorWidth <= 0 || m_editorHeight <= 0) return false;
    width = m_editorWidth;
    height = m_editorHeight;
    return true;
}

void CIsolatedHost::ReadEditor() {
    Message reply;
    // Runs with m_control held. An editor in its own window (hasEditor 2) is also asked whether it
    // is showing; the size comes back with the width in index and the height in opt.
    if (!m_editorOpen) return;
    if (m_facts.hasEditor == 2 && Call(Op::kEditShowing, reply, kRequestTimeoutMs)) {
        std::lock_guard lock(m_known);
        m_editorShowing = reply.header.value == 1;
    }
    if (!Call(Op::kEditSize, reply, kRequestTimeoutMs) || reply.header.value != 1) return;
    std::lock_guard lock(m_known);
    m_editorWidth = reply.header.index;
    m_editorHeight = static_cast<int>(reply.header.opt);
}

bool CIsolatedHost::EditorHasOwnWindow() const {
    std::lock_guard lock(m_known);
    return m_loaded && m_knownFacts.hasEditor == 2;
}

std::string CIsolatedHost::EditorFailure() const {
    std::lock_guard lock(m_control);
    return m_editorFailure;
}

bool CIsolatedHost::OpenEditor(unsigned long parentWindow) {
    std::lock_guard lock(m_control);
    m_editorFailure.clear();
    if (!m_loaded || !m_facts.hasEditor) return false;
    Message reply;
    // Opening may take as long as a load, so the load time limit applies; the parent window
    // travels in value.
    if (!Call(Op::kEditOpen, reply, m_loadTimeoutMs, 0, static_cast<std::int64_t>(parentWindow))) {
        // The process is restarted as after any failure; the caller shows another editor in
        // the window, which stays.
        m_editorFailure = "its editor ended the plug-in's process while opening";
        return false;
    }
    m_editorOpen = reply.header.value == 1;
    // A refusal's reason comes back as the payload.
    if (!m_editorOpen) m_editorFailure = reply.payload;
    {
        std::lock_guard known(m_known);
        m_editorShowing = m_editorOpen;
    }
    ReadEditor(); // the window's first size
    return m_editorOpen;
}

bool CIsolatedHost::EditorResizable() const {
    std::lock_guard lock(m_known);
    return m_loaded && m_knownFacts.hasEditor && m_knownFacts.editorResizable;
}

bool CIsolatedHost::ResizeEditor(int width, int height) {
    std::lock_guard lock(m_control);
    Message reply;
    if (!m_loaded || !m_editorOpen || !m_facts.editorResizable ||
        !Call(Op::kEditResize, reply, kRequestTimeoutMs, width, height) || reply.header.value != 1)
        return false;
    ReadEditor(); // the size it took, for EditorSize
    return true;
}

void CIsolatedHost::SetEditorTitle(const std::string& title) {
    std::lock_guard lock(m_control);
    Message reply;
    if (m_editorOpen) Call(Op::kEditTitle, reply, kRequestTimeoutMs, 0, 0, 0, title);
}

bool CIsolatedHost::EditorShowing() {
    // Asked on every idle call, as the size is: the last answer, a fresh one asked for.
    if (!m_editorWanted.exchange(true)) Wake();
    std::lock_guard lock(m_known);
    return m_editorShowing;
}

void CIsolatedHost::CloseEditor() {
    std::lock_guard lock(m_control);
    if (!m_editorOpen) return;
    // The host treats the editor as closed before the request, so a process that fails to answer
    // does not leave it open.
    m_editorOpen = false;
    {
        std::lock_guard known(m_known);
        m_editorWidth = m_editorHeight = 0;
        m_editorShowing = false;
    }
    Message reply;
    Call(Op::kEditClose, reply, kRequestTimeoutMs);
}

pid_t CIsolatedHost::ProcessId() const {
    std::lock_guard lock(m_control);
    return m_process.Running() ? m_process.Pid() : -1;
}

pid_t CIsolatedHost::SpareProcessId() const {
    std::lock_guard lock(m_control);
    return m_spare.Running() ? m_spare.Pid() : -1;
}


std::uint64_t CIsolatedHost::FaultCount() const {
    // Blocks passed dry while loaded, or lost in a crash, are added to the process's own fault
    // count.
    return Count(&SharedHeader::faults, m_faultBase, m_knownFaults) + m_stats.dryBlocks.load();
}

std::uint64_t CIsolatedHost::SilencedCount() const {
    return Count(&SharedHeader::silenced, m_silencedBase, m_knownSilenced);
}

void CIsolatedHost::Recover(const std::string& reason, std::vector<Pending>& events) {
    // Lets GetState and Process stop waiting during a restart; Done clears it on every return.
    m_recovering = true;
    struct Done {
        std::atomic<bool>& flag;
        ~Done() { flag = false; }
    } done{m_recovering};
    Retract();
    const bool editorWasOpen = m_editorOpen;
    m_editorOpen = false;
    {
        std::lock_guard lock(m_known);
        m_editorWidth = m_editorHeight = 0;
    }
    m_process.Kill();
    m_failed = false;
    // The host is told the editor is gone, since the new process does not reopen it.
    if (editorWasOpen) events.push_back({Event::kEditorLost, reason});
    m_stats.failures.fetch_add(1);
    const auto seen = Clock::now();
    m_failureTimes.push_back(seen);
    std::string why = reason;
    for (;;) {
        // Failures older than kFailureWindow, measured from this failure, no longer count toward
        // giving up.
        while (!m_failureTimes.empty() && seen - m_failureTimes.front() > kFailureWindow)
            m_failureTimes.pop_front();
        // After giving up, Supervise neither polls the process nor starts spares, and blocks pass
        // dry until the next Load.
        if (static_cast<int>(m_failureTimes.size()) >= kFailuresToGiveUp || m_stop) {
            m_gaveUp = true;
            m_spare.Kill();
            events.push_back({Event::kStaysDry, why});
            return;
        }
        bool crashed = false;
        std::string failure;
        const bool spare = TakeSpare();
        if (StartProcess(failure, crashed)) {
            Restore();
            // !m_failed catches a Restore request that timed out, because SetupProcess alone would
            // not show it.
            if (SetupProcess() && !m_failed) {
                Publish(true);
                m_stats.restarts.fetch_add(1);
                if (spare) m_stats.spareRestarts.fetch_add(1);
                // Measured from m_failedAt, set by Supervise before it calls Recover.
                m_stats.lastRecoveryNanos = static_cast<std::uint64_t>(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - m_failedAt).count());
                events.push_back({Event::kRestarted, why});
                return;
            }
            failure = "it failed again while being restored";
        }
        m_process.Kill();
        m_failed = false;
        why = failure;
        // Each failed attempt counts as well, so repeated attempts reach the limit and the loop
        // ends.
        m_failureTimes.push_back(Clock::now());
    }
}

void CIsolatedHost::Deliver(const std::vector<Pending>& events) {
    // Supervise calls this after releasing m_control, so a listener may call back into the host.
    if (!m_listener) return;
    for (const Pending& p : events) m_listener(p.event, m_path, p.reason);
}

void CIsolatedHost::Supervise() {
    while (!m_stop) {
        int pidfd;
        {
            std::lock_guard lock(m_control);
            // Started here, so that it ends with this thread as the processes it replaces do.
            if (m_loaded && !m_gaveUp && !m_spare.Running()) m_spare.Start();
            // After giving up, only the eventfd is polled.
            pidfd = m_gaveUp ? -1 : m_process.ProcessFd();
        }
        pollfd fds[2] = {{m_wake, POLLIN, 0}, {pidfd, POLLIN, 0}};
        // Without a process descriptor the process is looked at in short steps.
        const int timeout = pidfd >= 0 || m_gaveUp ? 500 : 50;
        poll(fds, pidfd >= 0 ? 2 : 1, timeout);
        std::uint64_t count;
        // Drains every pending wake so the next poll blocks again.
        while (read(m_wake, &count, sizeof count) > 0) {
        }
        if (m_stop) break;
        std::vector<Pending> events;
        {
            std::lock_guard lock(m_control);
            // A continue here skips Deliver; events is still empty.
            if (!m_loaded || m_gaveUp) continue;
            m_failedAt = Clock::now();
            // A process marked failed gets 200 ms to end, so a crash in progress is reported as a
            // crash, not as a hang.
            const bool ended = !m_process.Running() || m_process.WaitEnded(m_failed ? 200 : 0);
            if (ended)
                Recover("it crashed (" + m_process.EndReason() + ")", events);
            else if (m_failed)
                Recover("it stopped answering", events);
            else {
                if (m_editorWanted.exchange(false)) ReadEditor();
                // Periodic reads keep the state a restart restores close to what the user set
                // lately.
                if (Clock::now() - m_lastSnapshot >= kSnapshotPeriod) Snapshot();
            }
        }
        Deliver(events);
    }
}
