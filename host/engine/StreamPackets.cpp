/*
 * Divides one zeroed allocation into kCount packets of bufferSize bytes, each with an unsignalled
 * auto-reset event that the destructor closes.
 */
#include "StreamPackets.h"

#include <cstring>

StreamPackets::StreamPackets(int bufferSize, ULONG wholeBytes, ULONG captureBytes)
    : m_memory(new char[static_cast<std::size_t>(kCount) * static_cast<std::size_t>(bufferSize)]()) {
    std::memset(m_packets, 0, sizeof m_packets);
    for (int i = 0; i < kCount; ++i) {
        StreamPacket& p = m_packets[i];
        p.Signal.hEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
        p.Header.Size = sizeof(KSSTREAM_HEADER);
        p.Header.PresentationTime.Numerator = 1;
        p.Header.PresentationTime.Denominator = 1;
        // With a 768-byte buffer, packet 4 starts at byte 3072.
        p.Header.Data = m_memory.get() + static_cast<std::size_t>(i) * static_cast<std::size_t>(bufferSize);
        // Render and microphone packets always carry whole blocks; capture packets start empty and
        // may receive up to captureBytes.
        if (i < kRender || i >= kMic) {
            p.Header.FrameExtent = p.Header.DataUsed = wholeBytes;
        } else {
            p.Header.DataUsed = 0;
            p.Header.FrameExtent = captureBytes;
        }
    }
}

StreamPackets::~StreamPackets() {
    for (auto& p : m_packets) CloseHandle(p.Signal.hEvent);
}
