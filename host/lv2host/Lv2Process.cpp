/*
 * Runs an LV2 plug-in over an interleaved stereo 16-bit block, in pieces of at most kMaxRunFrames,
 * each under a fault guard. For each piece it deinterleaves the input, refreshes control inputs
 * and resets the atom ports, and delivers queued UI messages on the first piece only. It then runs
 * the plug-in, interleaves its outputs while counting non-finite samples, and publishes control
 * outputs and atom output for the UI. Two rings carry messages: toPlugin holds a port index, an
 * event time of 0 and an atom, while toUi holds a port index and an atom. Pause and Resume use the
 * pause and busy flags to keep blocks out while state is restored.
 */
#include "Lv2Process.h"

#include "fault_guard.h"
#include "sample_convert.h"

#include <lv2/atom/util.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

using lv2ports::PortKind;

// The block piece run() gets, and everything the guarded call touches.
struct RunCall {
    const LV2_Descriptor* descriptor;
    LV2_Handle handle;
    Lv2Worker* worker;
    std::uint32_t frames;
};

// Worker responses are handed over before run() and EndRun follows it, all inside the guarded
// call, so a fault in any of them counts as a crash.
void CallRun(void* context) {
    auto* call = static_cast<RunCall*>(context);
    call->worker->DeliverResponses();
    call->descriptor->run(call->handle, call->frames);
    call->worker->EndRun();
}

} // namespace

void Lv2Process::Process(std::int16_t* samples) {
    if (!descriptor || blockSize < 1) return;
    // Setting busy before reading pause means Pause, which sets pause and then waits for busy to
    // clear, cannot miss a block that already passed the check.
    busy.store(true);
    if (pause.load()) { // a preset or state is being restored: the block passes dry
        busy.store(false);
        return;
    }
    bool crashed = false, silent = false;
    // With a limit of 256, for example, a 600-frame block runs as pieces of 256, 256 and 88
    // frames.
    for (int offset = 0; offset < blockSize; offset += kMaxRunFrames) {
        const int frames = std::min(kMaxRunFrames, blockSize - offset);
        // Two interleaved channels, so the sample offset is twice the frame offset.
        std::int16_t* block = samples + 2 * offset;
        sampleconvert::Deinterleave(block, frames, inputs.data(), static_cast<int>(inputs.size()));
        PreparePorts();
        // Messages land in the first piece only; PreparePorts empties the sequences again for
        // later pieces.
        if (offset == 0) DeliverUiEvents();
        RunCall call{descriptor, handle, worker, static_cast<std::uint32_t>(frames)};
        const bool ok = faultguard::Run(CallRun, &call);
        if (!ok) {
            crashed = true; // the rest of the block keeps its input samples
            break;
        }
        const float* left = ports.all[ports.audioOut[0]]->buffer.data();
        // A plug-in with one audio output feeds both channels from it.
        const float* right = ports.all[ports.audioOut[ports.audioOut.size() > 1 ? 1 : 0]]->buffer.data();
        const std::uint64_t broken = sampleconvert::Interleave(left, right, frames, block);
        if (broken) {
            nonFinite.fetch_add(broken, std::memory_order_relaxed);
            silent = true;
        }
        for (auto& p : ports.all)
            if (p->kind == PortKind::ControlOut) p->shared.store(p->buffer[0], std::memory_order_relaxed);
        if (uiListening.load(std::memory_order_relaxed)) CollectUiEvents();
    }
    // One fault per block, as for every host.
    if (crashed || silent) faults.fetch_add(1, std::memory_order_relaxed);
    // A block that crashed is not also counted as silenced.
    if (silent && !crashed) silenced.fetch_add(1, std::memory_order_relaxed);
    busy.store(false);
}

void Lv2Process::PreparePorts() {
    for (auto& p : ports.all) {
        switch (p->kind) {
        case PortKind::ControlIn: p->buffer[0] = p->shared.load(std::memory_order_relaxed); break;
        case PortKind::AtomIn: {
            auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(p->atoms.data());
            // The input sequence starts empty for each piece, so no event is run twice.
            seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
            seq->atom.type = sequence;
            seq->body.unit = 0;
            seq->body.pad = 0;
            break;
        }
        case PortKind::AtomOut: {
            auto* atom = reinterpret_cast<LV2_Atom*>(p->atoms.data());
            // The output atom's size tells the plug-in how much room it may write into.
            atom->size = kAtomCapacity - sizeof(LV2_Atom);
            atom->type = chunk;
            break;
        }
        default: break;
        }
    }
}

bool Lv2Process::PostPluginEvent(std::uint32_t port, const LV2_Atom* atom) {
    const std::uint32_t body = static_cast<std::uint32_t>(sizeof(LV2_Atom)) + atom->size;
    constexpr std::size_t kTime = sizeof(LV2_Atom_Event) - sizeof(LV2_Atom);
    // Layout: kEventHeader bytes holding the port, then the event's time, then the atom with its
    // header.
    std::vector<std::uint8_t> message(kEventHeader + kTime + body);
    // Messages that would not fit the reader's scratch are refused here, so DeliverUiEvents never
    // meets one.
    if (message.size() > eventScratch.size()) return false;
    LV2_Atom_Event header{};
    header.time.frames = 0;
    std::memcpy(message.data(), &port, sizeof port);
    std::memcpy(message.data() + kEventHeader, &header, kTime);
    std::memcpy(message.data() + kEventHeader + kTime, atom, body);
    return toPlugin.Write(message.data(), static_cast<std::uint32_t>(message.size()));
}

bool Lv2Process::TakeUiEvent(std::uint32_t& port, std::vector<std::uint8_t>& atom) {
    if (!toUi.Read(atom)) return false;
    // A message too short to hold a port and an atom header is dropped.
    if (atom.size() < sizeof port + sizeof(LV2_Atom)) return false;
    std::memcpy(&port, atom.data(), sizeof port);
    atom.erase(atom.begin(), atom.begin() + sizeof port);
    return true;
}

void Lv2Process::DeliverUiEvents() {
    std::uint32_t size = 0;
    while (toPlugin.Peek(size)) {
        if (size > eventScratch.size()) break; // cannot happen: the writer checks
        toPlugin.Take(eventScratch.data(), size);
        std::uint32_t port = 0;
        std::memcpy(&port, eventScratch.data(), sizeof port);
        // Messages for unknown ports or ports that are not atom inputs are consumed and dropped.
        if (port >= ports.all.size() || ports.all[port]->kind != PortKind::AtomIn) continue;
        auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(ports.all[port]->atoms.data());
        const auto* event = reinterpret_cast<const LV2_Atom_Event*>(eventScratch.data() + kEventHeader);
        // Dropped when the block's sequence is full, as a late message would be.
        lv2_atom_sequence_append_event(seq, kAtomCapacity - sizeof(LV2_Atom), event);
    }
}

void Lv2Process::CollectUiEvents() {
    for (std::size_t i = 0; i < ports.all.size(); ++i) {
        if (ports.all[i]->kind != PortKind::AtomOut) continue;
        auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(ports.all[i]->atoms.data());
        // A plug-in that wrote nothing leaves the chunk the host set up.
        if (seq->atom.type != sequence || seq->atom.size > kAtomCapacity - sizeof(LV2_Atom)) continue;
        const auto port = static_cast<std::uint32_t>(i);
        LV2_ATOM_SEQUENCE_FOREACH (seq, ev) {
            const std::uint32_t atom = static_cast<std::uint32_t>(sizeof(LV2_Atom)) + ev->body.size;
            // An event too large for the scratch is skipped.
            if (sizeof port + atom > eventScratch.size()) continue;
            std::memcpy(eventScratch.data(), &port, sizeof port);
            std::memcpy(eventScratch.data() + sizeof port, &ev->body, atom);
            // When toUi is full, the rest of this piece's output is dropped.
            if (!toUi.Write(eventScratch.data(), static_cast<std::uint32_t>(sizeof port + atom))) return;
        }
    }
}

void Lv2Process::Pause() {
    // Returns once no block is under way; until Resume, Process returns at once and the audio
    // passes dry.
    pause.store(true);
    while (busy.load()) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

void Lv2Process::Resume() {
    pause.store(false);
}
