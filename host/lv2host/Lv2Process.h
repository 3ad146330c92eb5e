// Everything the stream thread touches of one LV2 instance, in one place, and the block it
// runs: the ports' buffers, the atom messages between the plug-in and its UI, the worker's
// answers, the fault counts. The user-interface thread reaches it only through the ports'
// shared values, the message rings and the pause flag.
#pragma once

#include "Lv2Worker.h"
#include "MessageRing.h"
#include "lv2_ports.h"

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/urid/urid.h>

#include <atomic>
#include <cstdint>
#include <vector>

struct Lv2Process {
    // run() is called with at most this many frames; longer blocks go in pieces.
    static constexpr int kMaxRunFrames = 4096;
    static constexpr std::uint32_t kAtomCapacity = 16384;
    // Room for the atom messages between the UI and the plug-in in each direction.
    static constexpr std::uint32_t kEventRing = 1 << 16;
    // A message to the plug-in starts with its port index, padded so that the event after it
    // is aligned as an atom must be.
    static constexpr std::size_t kEventHeader = 8;

    const LV2_Descriptor* descriptor = nullptr; // called directly, without lilv
    LV2_Handle handle = nullptr;
    Lv2Worker* worker = nullptr;
    lv2ports::Ports ports;
    std::vector<float*> inputs; // the audio inputs' buffers, in port order
    std::int32_t blockSize = 0; // 0 until a set-up it can honour: blocks pass through
    LV2_URID sequence = 0, chunk = 0; // mapped before the stream thread needs them

    std::atomic<bool> pause{false}; // a preset or state is being restored: blocks pass dry
    std::atomic<bool> busy{false};
    std::atomic<bool> uiListening{false};
    std::atomic<std::uint64_t> faults{0}, silenced{0}, nonFinite{0};

    // Atom messages: [port index, padding][event] towards the plug-in, [port index][atom]
    // towards the UI.
    MessageRing toPlugin{kEventRing}, toUi{kEventRing};
    std::vector<std::uint8_t> eventScratch = std::vector<std::uint8_t>(kAtomCapacity + 16); // stream thread's

    // Stream thread: one block of interleaved 16-bit stereo, in place.
    void Process(std::int16_t* samples);

    // User-interface thread: waits until no block runs and keeps the next ones dry; and back.
    void Pause();
    void Resume();
    // User-interface thread: an atom for an atom input port, delivered at the start of the next
    // block; false when it does not fit now. The next atom the plug-in sent the UI, if any.
    bool PostPluginEvent(std::uint32_t port, const LV2_Atom* atom);
    bool TakeUiEvent(std::uint32_t& port, std::vector<std::uint8_t>& atom);

private:
    // Stream thread, no allocation: the ports' values and empty sequences before a run; the
    // UI's atoms into the input sequences; the plug-in's output events into the ring to the UI.
    void PreparePorts();
    void DeliverUiEvents();
    void CollectUiEvents();
};
