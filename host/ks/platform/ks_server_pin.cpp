#include "ks_server_pin.h"

#include "../trace.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <numeric>

namespace ksp {

namespace {
// Frames the capture FIFO can hold: several of the largest blocks plus a large period.
constexpr std::size_t kFifoFrames = 32768;
} // namespace

uint32_t RenderCushion(uint32_t block, uint32_t period) {
    if (block == 0 || period == 0 || period % block == 0) return 0;
    // Render cycle k0 + j (j = 1, 2, ...) has consumed j periods and been given the blocks
    // that capture cycles up to k0 + j - 1 completed; k0 is the capture cycle of the first
    // block. The pattern repeats after block / gcd cycles.
    const uint64_t b = block, q = period;
    const uint64_t k0 = (b + q - 1) / q;
    const uint64_t cycles = b / std::gcd(b, q);
    int64_t worst = 0;
    for (uint64_t j = 1; j <= cycles; ++j) {
        const int64_t need = static_cast<int64_t>(j * q);
        const int64_t given = static_cast<int64_t>(b * (((k0 + j - 1) * q) / b));
        worst = std::max(worst, need - given);
    }
    return static_cast<uint32_t>(worst);
}

ServerPin::ServerPin(std::string path, std::string device, bool render, const PcmFormat& f,
                     const WAVEFORMATEXTENSIBLE& w, ULONG interfaceId)
    : path_(std::move(path)), device_(std::move(device)), render_(render), fmt_(f), wave_(w),
      interfaceId_(interfaceId) {
    if (!render_) {
        fifoCapacity_ = kFifoFrames;
        fifo_.assign(kFifoFrames * fmt_.frameBytes, 0);
    }
}

ServerPin::~ServerPin() {
    StopRelay();
}

DWORD ServerPin::StartRelay() {
    wakeFd_ = eventfd(0, EFD_CLOEXEC);
    if (wakeFd_ < 0) return ERROR_NOT_ENOUGH_MEMORY;
    relay_ = StartDeviceThread("relay", [this] { Relay(); }); // completions are on the stream's critical path
    return ERROR_SUCCESS;
}

void ServerPin::StopRelay() {
    if (quit_.exchange(true)) return;
    AcquireState();
    running_ = false;
    FailAll(ERROR_OPERATION_ABORTED);
    ReleaseState();
    if (relay_.joinable()) {
        WakeRelay();
        relay_.join();
    }
    // Whatever the relay had not yet signalled.
    Completion c;
    while (completed_.Pop(c)) Finish(c.request, c.error);
    if (wakeFd_ >= 0) close(wakeFd_);
    wakeFd_ = -1;
}

void ServerPin::AcquireState() {
    // Held by the callback for one cycle at most; a state change may wait that long.
    while (busy_.exchange(true, std::memory_order_acquire)) std::this_thread::sleep_for(std::chrono::microseconds(50));
}

void ServerPin::FailAll(DWORD error) {
    if (haveCurrent_) {
        if (render_) takenFrames_ += Frames(current_.Length() - current_.done, fmt_);
        Finish(current_, error);
        haveCurrent_ = false;
    }
    StreamRequest r;
    while (submitted_.Pop(r)) {
        if (render_) takenFrames_ += Frames(r.Length(), fmt_);
        Finish(r, error);
    }
}

void ServerPin::Finish(StreamRequest& r, DWORD error) {
    CompleteRequest(r, error);
    finished_.fetch_add(1, std::memory_order_release);
}

DWORD ServerPin::SetState(KSSTATE s) {
    if (IsGone()) return ERROR_DEVICE_NOT_CONNECTED;
    if (quit_) return ERROR_INVALID_HANDLE;
    AcquireState();
    if (s == KSSTATE_STOP) {
        running_ = false;
        FailAll(ERROR_OPERATION_ABORTED);
    }
    if (s == KSSTATE_RUN && !running_) {
        fifoStart_ = fifoFrames_ = 0;
        primed_ = false;
        cushionLeft_ = 0;
        moved_ = false;
        running_ = true;
    } else if (s != KSSTATE_RUN) {
        running_ = false;
    }
    state_ = s;
    ReleaseState();
    // As on the other drivers, a stop has completed every request when it returns.
    if (s == KSSTATE_STOP) WaitRelayDrained();
    return IsGone() ? ERROR_DEVICE_NOT_CONNECTED : ERROR_SUCCESS;
}

KSSTATE ServerPin::GetState() {
    return state_;
}

DWORD ServerPin::Submit(const StreamRequest& r) {
    if (r.read == render_) return ERROR_NOT_SUPPORTED;
    if (IsGone()) return ERROR_DEVICE_NOT_CONNECTED;
    if (quit_) return ERROR_INVALID_HANDLE;
    // Requests in flight (queued, in the callback or completing) never exceed a ring's
    // capacity, so the callback always has room to complete one.
    if (accepted_.load() - finished_.load() >= kRing) return ERROR_NOT_ENOUGH_MEMORY;
    const uint64_t frames = render_ ? Frames(r.Length(), fmt_) : 0;
    accepted_.fetch_add(1);
    queuedFrames_.fetch_add(frames, std::memory_order_relaxed);
    if (!submitted_.Push(r)) {
        queuedFrames_.fetch_sub(frames, std::memory_order_relaxed);
        accepted_.fetch_sub(1);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    if (!firstSeen_.exchange(true)) OnFirstRequest(Frames(r.Length(), fmt_));
    // Frames already waiting fill a read at once: when the period spans several blocks, one
    // read outstanding must not leave the rest to wait for the next period.
    if (!render_ && !busy_.exchange(true, std::memory_order_acquire)) {
        const bool completed = running_.load(std::memory_order_relaxed) && ServeReads();
        ReleaseState();
        if (completed) WakeRelay();
    }
    if (IsGone()) {
        // Lost() may have drained the ring just before this request went in.
        AcquireState();
        FailAll(ERROR_DEVICE_NOT_CONNECTED);
        ReleaseState();
    }
    return ERROR_IO_PENDING;
}

void ServerPin::Diagnostics(PinDiagnostics& d) {
    d.path = path_;
    d.state = state_;
    d.interfaceId = interfaceId_;
    d.format = wave_;
    d.frames = frames_;
    d.xruns = xruns_;
    d.periodFrames = period_;
    d.bufferFrames = period_ + added_;
    d.addedFrames = added_;
    d.trimmedFrames = trimmed_;
    d.periodChanges = periodChanges_;
    d.gone = gone_;
}

void ServerPin::Lost(const char* why) {
    if (gone_.exchange(true, std::memory_order_acq_rel)) return;
    TraceMessage(1, "%s: %s went away (%s); its requests are completed", path_.c_str(), device_.c_str(), why);
    AcquireState();
    running_ = false;
    FailAll(ERROR_DEVICE_NOT_CONNECTED);
    ReleaseState();
}

void ServerPin::NotePeriod(uint32_t period) {
    const uint32_t was = period_.load(std::memory_order_relaxed);
    if (period == was) return;
    period_.store(period, std::memory_order_relaxed);
    if (was != 0 && moved_) {
        // The stream's timing changed under it: restart like after a dropout.
        periodChanges_.fetch_add(1, std::memory_order_relaxed);
        xruns_.fetch_add(1, std::memory_order_relaxed);
        primed_ = false;
    }
}

bool ServerPin::NextRequest() {
    if (haveCurrent_) return true;
    haveCurrent_ = submitted_.Pop(current_);
    if (haveCurrent_) lastBlock_ = Frames(current_.Length(), fmt_);
    return haveCurrent_;
}

void ServerPin::Complete(DWORD error) {
    // Cannot fail: every request in flight has a place (see Submit).
    completed_.Push(Completion{current_, error});
    pushed_.fetch_add(1, std::memory_order_release);
    haveCurrent_ = false;
}

void ServerPin::WakeRelay() {
    uint64_t one = 1;
    (void)!write(wakeFd_, &one, sizeof one);
}

void ServerPin::WaitRelayDrained() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (signalled_.load(std::memory_order_acquire) < pushed_.load(std::memory_order_acquire) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
}

void ServerPin::Relay() {
    for (;;) {
        Completion c;
        while (completed_.Pop(c)) {
            Finish(c.request, c.error);
            signalled_.fetch_add(1, std::memory_order_release);
        }
        if (quit_) return;
        pollfd p{wakeFd_, POLLIN, 0};
        // The timeout only bounds a lost wake-up; completions normally wake it at once.
        if (poll(&p, 1, 100) > 0) {
            uint64_t v;
            (void)!read(wakeFd_, &v, sizeof v);
        }
    }
}

void ServerPin::Captured(const BYTE* data, uint32_t frames, uint32_t period) {
    if (busy_.exchange(true, std::memory_order_acquire)) return; // a state change holds the pin
    NotePeriod(period);
    if (!running_.load(std::memory_order_relaxed) || fifoCapacity_ == 0) {
        ReleaseState();
        return;
    }
    const std::size_t fb = fmt_.frameBytes;
    if (frames > fifoCapacity_) frames = static_cast<uint32_t>(fifoCapacity_);
    // Lateness beyond what a block and a couple of periods explain is an overrun, as a full
    // capture buffer would be on a sound card: what waited is dropped and the engine restarts.
    NextRequest();
    const std::size_t block = lastBlock_; // also while no read is outstanding: the engine is late then
    const std::size_t limit =
        std::min(fifoCapacity_, block ? std::max<std::size_t>(4 * block, block + 2 * std::size_t(period))
                                      : fifoCapacity_);
    if (fifoFrames_ + frames > limit) {
        if (moved_) xruns_.fetch_add(1, std::memory_order_relaxed);
        fifoStart_ = (fifoStart_ + fifoFrames_) % fifoCapacity_;
        fifoFrames_ = 0;
    }
    for (uint32_t i = 0; i < frames;) {
        const std::size_t at = (fifoStart_ + fifoFrames_) % fifoCapacity_;
        const std::size_t n = std::min<std::size_t>(frames - i, fifoCapacity_ - at);
        std::memcpy(fifo_.data() + at * fb, data + std::size_t(i) * fb, n * fb);
        fifoFrames_ += n;
        i += static_cast<uint32_t>(n);
    }
    const bool completed = ServeReads();
    ReleaseState();
    if (completed) WakeRelay();
}

bool ServerPin::ServeReads() {
    const std::size_t fb = fmt_.frameBytes;
    bool completed = false;
    while (fifoFrames_ > 0 && NextRequest()) {
        const std::size_t want = Frames(current_.Length() - current_.done, fmt_);
        std::size_t n = std::min({want, fifoFrames_, fifoCapacity_ - fifoStart_});
        std::memcpy(current_.Data() + current_.done, fifo_.data() + fifoStart_ * fb, n * fb);
        current_.done += static_cast<ULONG>(n * fb);
        fifoStart_ = (fifoStart_ + n) % fifoCapacity_;
        fifoFrames_ -= n;
        frames_.fetch_add(n, std::memory_order_relaxed);
        moved_ = true;
        if (Frames(current_.Length() - current_.done, fmt_) == 0) {
            Complete(ERROR_SUCCESS);
            completed = true;
        }
    }
    return completed;
}

void ServerPin::Drop(std::size_t frames) {
    while (frames > 0 && NextRequest()) {
        const std::size_t left = Frames(current_.Length() - current_.done, fmt_);
        const std::size_t n = std::min(left, frames);
        current_.done += static_cast<ULONG>(n * fmt_.frameBytes);
        takenFrames_ += n;
        trimmed_.fetch_add(n, std::memory_order_relaxed);
        frames -= n;
        if (n == left) Complete(ERROR_SUCCESS);
    }
}

void ServerPin::Render(BYTE* data, uint32_t frames, uint32_t period) {
    const std::size_t fb = fmt_.frameBytes;
    const BYTE silence = fmt_.bits == 8 && !fmt_.isFloat ? 0x80 : 0;
    if (busy_.exchange(true, std::memory_order_acquire)) {
        std::memset(data, silence, std::size_t(frames) * fb);
        return;
    }
    NotePeriod(period);
    std::size_t pos = 0;
    bool completed = false;
    if (running_.load(std::memory_order_relaxed)) {
        if (!primed_ && NextRequest()) completed |= Prime(frames);
        if (primed_) {
            pos = std::min<std::size_t>(cushionLeft_, frames); // the cushion's silence comes first
            std::memset(data, silence, pos * fb);
            cushionLeft_ -= static_cast<uint32_t>(pos);
            completed |= Play(data, pos, frames);
            if (pos < frames) {
                // Ran dry: count it so the engine restarts the pair at its floor.
                xruns_.fetch_add(1, std::memory_order_relaxed);
                primed_ = false;
            } else {
                completed |= TrimSurplus(frames);
            }
        }
    }
    std::memset(data + pos * fb, silence, (frames - pos) * fb);
    ReleaseState();
    if (completed) WakeRelay();
}

bool ServerPin::Prime(uint32_t frames) {
    bool completed = false;
    // Blocks that queued before the stream played are late already: keep only the newest
    // that one period needs.
    while (!submitted_.Empty() &&
           queuedFrames_.load(std::memory_order_relaxed) - takenFrames_ -
                   Frames(current_.Length() - current_.done, fmt_) >=
               frames) {
        Drop(Frames(current_.Length() - current_.done, fmt_));
        completed = true;
        NextRequest();
    }
    const uint32_t block = Frames(current_.Length(), fmt_);
    const uint32_t cushion = RenderCushion(block, frames);
    cushionLeft_ = cushion;
    added_.store(cushion, std::memory_order_relaxed);
    window_ = std::clamp<uint32_t>(block / std::gcd(block, frames), 8, 128);
    windowLeft_ = window_;
    lowPoint_ = UINT64_MAX;
    primed_ = true;
    return completed;
}

bool ServerPin::Play(BYTE* data, std::size_t& pos, uint32_t frames) {
    const std::size_t fb = fmt_.frameBytes;
    bool completed = false;
    while (pos < frames && NextRequest()) {
        const std::size_t left = Frames(current_.Length() - current_.done, fmt_);
        const std::size_t n = std::min<std::size_t>(left, frames - pos);
        std::memcpy(data + pos * fb, current_.Data() + current_.done, n * fb);
        current_.done += static_cast<ULONG>(n * fb);
        pos += n;
        frames_.fetch_add(n, std::memory_order_relaxed);
        moved_ = true;
        takenFrames_ += n;
        if (n == left) {
            Complete(ERROR_SUCCESS);
            completed = true;
        }
    }
    return completed;
}

bool ServerPin::TrimSurplus(uint32_t frames) {
    // What stays queued after a cycle dips to about nothing once per pattern when the queue is
    // at its floor; a low point well above that is surplus delay.
    const uint64_t queued = queuedFrames_.load(std::memory_order_relaxed) - takenFrames_;
    lowPoint_ = std::min(lowPoint_, queued);
    if (--windowLeft_ != 0) return false;
    const bool surplus = lowPoint_ > frames && lowPoint_ != UINT64_MAX;
    if (surplus) Drop(static_cast<std::size_t>(lowPoint_ - frames / 2));
    windowLeft_ = window_;
    lowPoint_ = UINT64_MAX;
    return surplus;
}

} // namespace ksp
