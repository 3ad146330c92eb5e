// What the sound-server drivers (PipeWire, JACK) share: a pin whose data moves in the
// server's real-time process callback. That callback never waits: stream requests reach
// it through a lock-free ring, it completes them into another one, and a small relay
// thread signals their events (signalling takes the event lock, which the callback must
// not). State changes take the pin's request state with a try-flag that the callback
// only ever tests: a cycle that finds it held plays silence and drops its capture.
//
// Block and period: the callback sees the server's period (quantum). Captured frames
// gather in a FIFO until a read request is full; a render request is played across as
// many periods as it spans. When block and period differ, the render side starts with
// the least silence that keeps it from running dry in the steady state (none when they
// are equal); Diagnostics reports it as addedFrames. Frames that queue up beyond that
// (a start that came late, reads that waited) are dropped from the front of the render
// queue, as the ALSA driver trims its buffer, and reported as trimmedFrames.
#pragma once

#include "ks_driver.h"

#include <array>
#include <atomic>
#include <thread>

namespace ksp {

// Fixed-capacity single-producer single-consumer ring.
template <class T, std::size_t N> class SpscRing {
public:
    bool Push(const T& v) {
        const std::size_t t = tail_.load(std::memory_order_relaxed);
        if (t - head_.load(std::memory_order_acquire) == N) return false;
        items_[t % N] = v;
        tail_.store(t + 1, std::memory_order_release);
        return true;
    }
    bool Pop(T& v) {
        const std::size_t h = head_.load(std::memory_order_relaxed);
        if (h == tail_.load(std::memory_order_acquire)) return false;
        v = items_[h % N];
        head_.store(h + 1, std::memory_order_release);
        return true;
    }
    bool Empty() const {
        return head_.load(std::memory_order_acquire) == tail_.load(std::memory_order_acquire);
    }

private:
    std::array<T, N> items_{};
    std::atomic<std::size_t> head_{0}, tail_{0};
};

// The least silence ahead of a render stream whose blocks of `block` frames arrive as a
// capture stream of the same period completes them, so that a period of `period` frames
// never finds the queue short. Zero when the period is a multiple of the block.
uint32_t RenderCushion(uint32_t block, uint32_t period);

class ServerPin : public PinObject {
public:
    ServerPin(std::string path, std::string device, bool render, const PcmFormat& f,
              const WAVEFORMATEXTENSIBLE& w, ULONG interfaceId);
    ~ServerPin() override;

    DWORD SetState(KSSTATE state) override;
    KSSTATE GetState() override;
    DWORD Submit(const StreamRequest& request) override;
    void Diagnostics(PinDiagnostics& d) override;

protected:
    // Starts the relay thread; ERROR_SUCCESS or a Windows error.
    DWORD StartRelay();
    // Completes every request (aborted) and ends the relay; the server side must be stopped first.
    void StopRelay();

    // Real-time callback only. Interleaved frames in the pin's format; `period` is the server's.
    void Captured(const BYTE* data, uint32_t frames, uint32_t period);
    void Render(BYTE* data, uint32_t frames, uint32_t period);
    // A non-real-time thread of the server connection: the device or the server went away.
    void Lost(const char* why);
    // The first request arrived; its frame count is the block (called from Submit, once).
    virtual void OnFirstRequest(uint32_t /*blockFrames*/) {}

    bool IsGone() const { return gone_.load(std::memory_order_acquire); }
    // The server reported a dropout of its own (any thread).
    void CountXrun() { xruns_.fetch_add(1, std::memory_order_relaxed); }
    uint32_t AddedFrames() const { return added_.load(std::memory_order_relaxed); }

    const std::string path_;
    const std::string device_;
    const bool render_;
    const PcmFormat fmt_;

private:
    struct Completion {
        StreamRequest request;
        DWORD error = 0;
    };
    static constexpr std::size_t kRing = 64;

    void AcquireState();
    void ReleaseState() { busy_.store(false, std::memory_order_release); }
    void FailAll(DWORD error); // with the state held
    void NotePeriod(uint32_t period);
    bool NextRequest(); // real-time side: the current request, from the ring if none
    bool ServeReads();  // capture: fills queued reads from the FIFO; true when one completed
    void Drop(std::size_t frames); // render: skips queued frames (a late start's surplus)
    // Render cycle steps; each is true when it completed a request. Prime starts playing after a
    // start or a dry cycle, with the current request; Play copies queued frames from `pos` on
    // and leaves `pos` where they ran out; TrimSurplus drops delay the queue no longer needs.
    bool Prime(uint32_t frames);
    bool Play(BYTE* data, std::size_t& pos, uint32_t frames);
    bool TrimSurplus(uint32_t frames);
    void Complete(DWORD error);
    void Finish(StreamRequest& r, DWORD error); // signals the request's event
    void WakeRelay();
    void WaitRelayDrained();
    void Relay();

    const WAVEFORMATEXTENSIBLE wave_;
    const ULONG interfaceId_;

    SpscRing<StreamRequest, kRing> submitted_;
    SpscRing<Completion, kRing> completed_;
    std::atomic<bool> busy_{false};
    std::atomic<bool> running_{false};
    std::atomic<bool> gone_{false};
    std::atomic<bool> quit_{false};
    std::atomic<bool> firstSeen_{false};
    std::atomic<KSSTATE> state_{KSSTATE_STOP};
    std::atomic<uint64_t> pushed_{0}, signalled_{0};     // through the relay
    std::atomic<uint64_t> accepted_{0}, finished_{0};    // every request
    std::atomic<uint64_t> frames_{0};
    std::atomic<uint32_t> xruns_{0}, period_{0}, periodChanges_{0}, added_{0};
    std::atomic<uint64_t> trimmed_{0};
    std::atomic<uint64_t> queuedFrames_{0}; // render: frames submitted (consumer subtracts its own count)
    int wakeFd_ = -1;
    std::thread relay_;

    // Owned by whoever holds busy_ (the callback, or a state change).
    bool haveCurrent_ = false;
    StreamRequest current_;
    std::vector<BYTE> fifo_; // capture: frames waiting for a read request
    std::size_t fifoStart_ = 0, fifoFrames_ = 0, fifoCapacity_ = 0;
    bool primed_ = false;     // render: data has started flowing
    uint32_t cushionLeft_ = 0; // render: silence still to play before the data
    bool moved_ = false;       // frames have moved since the last start
    std::size_t lastBlock_ = 0; // frames of the latest request
    uint64_t takenFrames_ = 0; // render: frames played, dropped or cancelled of queuedFrames_
    uint32_t window_ = 0, windowLeft_ = 0; // render: cycles over which the queue's low point is taken
    uint64_t lowPoint_ = 0;
};

// The filter of one sound-server device: a single pin of `Pin`, made for a server's device
// described by `Device`. The pin's constructor takes (path, device, render, format, wave format,
// interface id) and its Init() joins the server; a pin that fails to is undone by its destructor.
template <class Pin, class Device> class ServerFilter : public FilterObject {
public:
    ServerFilter(std::string path, Device device, bool render, const std::vector<KSDATARANGE_AUDIO>& ranges)
        : path_(std::move(path)), device_(std::move(device)), render_(render), desc_(DeviceFilter(render, ranges, 8)) {}
    const FilterDescription& Description() const override { return desc_; }

    DWORD CreatePin(const KSPIN_CONNECT* connect, DWORD size, std::shared_ptr<PinObject>* pin) override {
        PcmFormat f;
        WAVEFORMATEXTENSIBLE w;
        if (!DecodeWaveFormat(connect, size, &f, &w) || !RangesAdmit(desc_.pins[0].ranges, f)) return ERROR_BAD_FORMAT;
        if (f.validBits != f.bits && !(f.bits == 32 && f.validBits == 24)) return ERROR_BAD_FORMAT;
        auto p = std::make_shared<Pin>(path_, device_, render_, f, w, connect->Interface.Id);
        if (const DWORD e = p->Init()) return e;
        *pin = p;
        return ERROR_SUCCESS;
    }

private:
    std::string path_;
    Device device_;
    bool render_;
    FilterDescription desc_;
};

} // namespace ksp
