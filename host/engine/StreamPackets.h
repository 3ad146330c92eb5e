// The stream thread's requests over one block of memory: render packets 0 to 2, capture
// packets 3 to 5, virtual microphone packets 6 to 8. The engine owns them from Start until both pins are closed, not the thread:
// a device may still complete a request into them after the thread has ended (a pin that
// refused to stop completes what it holds only when it is closed).
#pragma once

#include "CKsEnumFilters.h"
#include "CStreamEngine.h"

#include <cstddef>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

struct StreamPacket {
    KSSTREAM_HEADER Header;
    OVERLAPPED Signal;
    bool queued; // a request on this packet is with the device
};

class StreamPackets {
public:
    static constexpr int kRender = 3;
    static constexpr int kMic = 6;
    static constexpr int kCount = 9;

    // wholeBytes: the part of each block that is moved (whole frames); captureBytes: a read's extent.
    StreamPackets(int bufferSize, ULONG wholeBytes, ULONG captureBytes);
    ~StreamPackets();
    StreamPackets(const StreamPackets&) = delete;
    StreamPackets& operator=(const StreamPackets&) = delete;

    StreamPacket& operator[](int i) { return m_packets[i]; }

private:
    std::unique_ptr<char[]> m_memory;
    StreamPacket m_packets[kCount];
};

// What the controlling thread and the stream thread share about the thread itself; held by
// both, so an abandoned thread still finds it when the plug-in lets it go.
struct CStreamEngine::ThreadState {
    static constexpr int kOutside = 0, kInPlugin = 1, kAbandoned = 2;
    ~ThreadState();
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    // kInPlugin while the thread is inside the plug-in; Stop turns that into kAbandoned, and
    // the thread, back from the plug-in, finds it instead of kInPlugin and returns at once.
    std::atomic<int> where{kOutside};
};
