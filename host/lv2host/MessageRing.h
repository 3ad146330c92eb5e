// A lock-free ring of variable-sized messages between exactly one writer thread and one reader
// thread: the stream thread and the worker thread hand each other work through it without a
// lock or an allocation.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

class MessageRing {
public:
    explicit MessageRing(std::uint32_t capacity) : m_data(capacity) {}

    // False (nothing written) when the message does not fit now.
    bool Write(const void* data, std::uint32_t size) {
        const std::uint64_t head = m_head.load(std::memory_order_relaxed);
        const std::uint64_t tail = m_tail.load(std::memory_order_acquire);
        const std::uint64_t need = sizeof size + static_cast<std::uint64_t>(size);
        if (need > m_data.size() - (head - tail)) return false;
        Copy(head, &size, sizeof size);
        Copy(head + sizeof size, data, size);
        m_head.store(head + need, std::memory_order_release);
        return true;
    }

    // Reads the next message into out (resized to fit; the reader's thread may allocate) and
    // returns true, or false when the ring is empty.
    bool Read(std::vector<std::uint8_t>& out) {
        std::uint32_t size = 0;
        if (!Peek(size)) return false;
        out.resize(size);
        Take(out.data(), size);
        return true;
    }

    // For a reader that must not allocate: the next message's size, if any.
    bool Peek(std::uint32_t& size) const {
        const std::uint64_t tail = m_tail.load(std::memory_order_relaxed);
        if (m_head.load(std::memory_order_acquire) == tail) return false;
        Fetch(tail, &size, sizeof size);
        return true;
    }
    // Takes the message Peek announced into a buffer of at least that size.
    void Take(void* out, std::uint32_t size) {
        const std::uint64_t tail = m_tail.load(std::memory_order_relaxed);
        Fetch(tail + sizeof size, out, size);
        m_tail.store(tail + sizeof size + size, std::memory_order_release);
    }

    // Drops every message written so far; the reader's call.
    void Clear() { m_tail.store(m_head.load(std::memory_order_acquire), std::memory_order_release); }

    std::uint32_t Capacity() const { return static_cast<std::uint32_t>(m_data.size()); }

private:
    void Copy(std::uint64_t at, const void* from, std::size_t size) {
        const auto* src = static_cast<const std::uint8_t*>(from);
        for (std::size_t done = 0; done < size;) {
            const std::size_t pos = (at + done) % m_data.size();
            const std::size_t chunk = std::min(size - done, m_data.size() - pos);
            std::memcpy(m_data.data() + pos, src + done, chunk);
            done += chunk;
        }
    }
    void Fetch(std::uint64_t at, void* to, std::size_t size) const {
        auto* dst = static_cast<std::uint8_t*>(to);
        for (std::size_t done = 0; done < size;) {
            const std::size_t pos = (at + done) % m_data.size();
            const std::size_t chunk = std::min(size - done, m_data.size() - pos);
            std::memcpy(dst + done, m_data.data() + pos, chunk);
            done += chunk;
        }
    }

    std::vector<std::uint8_t> m_data;
    std::atomic<std::uint64_t> m_head{0}; // bytes ever written
    std::atomic<std::uint64_t> m_tail{0}; // bytes ever read
};
