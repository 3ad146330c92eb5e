// What Tavi and a plug-in host process say to each other. Two channels:
//  - a shared memory block (a memfd) carrying one audio block at a time, handed back and forth
//    with two futex words, so a block costs no system call beyond two wake-ups;
//  - a stream socket for everything else (load, set-up, programs, state, parameters, editor),
//    one request and one reply at a time, with file descriptors passed alongside.
#pragma once

#include "IEffectHost.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

namespace isolation {

// The start of the shared block. The parent owns the samples while done == request and hands
// them over by raising request; the child owns them until it sets done to that request.
struct SharedHeader {
    std::atomic<std::uint32_t> request; // futex word, written by the parent
    std::atomic<std::uint32_t> done;    // futex word, written by the child
    std::atomic<std::uint64_t> faults;  // blocks the child's fault guard caught
    std::atomic<std::uint64_t> silenced; // of those, blocks of non-finite output played as silence
    std::int32_t frames;                // of the block handed over
    std::int32_t capacity;              // frames the shared block holds
    // The plug-in's delay in frames after its latest block, plus one (0: no block yet); an LV2
    // plug-in reports it from its first run on, and may change it.
    std::atomic<std::int32_t> latencyPlusOne;
};
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

// Samples (interleaved 16-bit stereo) begin on their own cache line.
constexpr std::size_t kSamplesOffset = 128;
static_assert(sizeof(SharedHeader) <= kSamplesOffset);

inline std::size_t SharedBytes(int frames) {
    return kSamplesOffset + static_cast<std::size_t>(frames) * 4;
}
inline std::int16_t* SharedSamples(SharedHeader* header) {
    return reinterpret_cast<std::int16_t*>(reinterpret_cast<char*>(header) + kSamplesOffset);
}

// Wait until *word differs from expected, a wake-up or the time-out (null: none). Works across
// processes on shared memory.
void FutexWait(std::atomic<std::uint32_t>* word, std::uint32_t expected, const timespec* timeout);
void FutexWake(std::atomic<std::uint32_t>* word);

enum class Op : std::uint32_t {
    kLoad = 1,         // payload: location; reply: value 1 and PluginFacts + name, or 0 and the reason
    kSetup,            // value: sample rate, index: frames; an fd (the shared block) may come with it
    kSetProgram,       // index; reply: value = program selected, or -1
    kProgramName,      // index; reply payload: the name
    kGetState,         // reply: value 1 and the state as payload
    kSetState,         // payload: state; reply: value 1 when taken
    kSetParameter,     // index, opt
    kGetParameter,     // index; reply: opt
    kParameterInfo,    // index; reply payload: EncodeParameterInfo
    kParameterDisplay, // index; reply payload: the text
    kEditOpen,         // value: X window id; reply: value 1 when open, else 0 and the reason (or none)
    kEditSize,         // reply: value 1, index = width, opt = height
    kEditClose,
    kQuit,
    kGetParameters,    // reply payload: every parameter's value as packed floats
    kEditTitle,        // payload: the title of an editor in a window of its own
    kEditShowing,      // reply: value 1 while the editor is open (its own window may be closed)
    kEditResize,       // index = width, value = height; reply: value 1 when the editor took it
};

// What a loaded plug-in tells the parent once.
struct PluginFacts {
    std::int32_t programs = 0;
    std::int32_t parameters = 0;
    std::int32_t latency = 0;
    std::int32_t hasEditor = 0; // 1: embedded in the caller's window, 2: in a window of its own
    std::int32_t editorResizable = 0;
};

struct MessageHeader {
    Op op{};
    std::int32_t index = 0;
    std::int64_t value = 0;
    double opt = 0;
    std::uint32_t size = 0; // payload bytes that follow
};

struct Message {
    MessageHeader header;
    std::string payload;
};

// No state file or name comes anywhere near this; a bigger length means a broken peer.
constexpr std::uint32_t kMaxPayload = 64u << 20;

// Sends one message (and fd when >= 0). False when the peer is gone.
bool Send(int socket, const Message& message, int fd = -1);
// Receives one message within timeoutMs (< 0: no limit); fd receives a passed descriptor or -1.
// False on time-out, a closed or broken peer.
bool Receive(int socket, Message& message, int timeoutMs, int* fd = nullptr);

// A parameter's description as bytes and back; false for bytes that are no description.
std::string EncodeParameterInfo(const EffectParameterInfo& info);
bool DecodeParameterInfo(const std::string& data, EffectParameterInfo& info);

} // namespace isolation
