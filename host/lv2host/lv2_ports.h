// An LV2 plug-in's ports as this host connects them, and what a control port says about itself:
// the host's buffers for each port, which ports are the audio and the parameters, and the
// description the plain editor draws a parameter from.
#pragma once

#include "IEffectHost.h"

#include <lilv/lilv.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lv2ports {

enum class PortKind { AudioIn, AudioOut, SideIn, ControlIn, ControlOut, AtomIn, AtomOut, CvIn, CvOut, Unused };

struct Port {
    PortKind kind = PortKind::Unused;
    std::string symbol;
    std::vector<float> buffer; // audio, CV: a run's frames; control: one
    std::vector<std::uint8_t> atoms;
    std::atomic<float> shared{0.0f}; // control in: the value to use next run; out: the last value
};

struct Ports {
    std::vector<std::unique_ptr<Port>> all; // by port index
    std::vector<int> audioIn, audioOut, params; // audio: the main left and right (or the one)
    int latency = -1; // the port reporting the plug-in's delay
};

// Every port with its buffer (runFrames floats for audio and CV, atomCapacity bytes for atoms),
// control inputs at their defaults.
Ports Read(const LilvPlugin* plugin, int runFrames, std::uint32_t atomCapacity);

// Why the plug-in cannot be hosted with these features (missing features, port kinds, no
// audio), or empty.
std::string Refusal(const LilvPlugin* plugin, const std::vector<std::string>& supported);

// A control input's description; ranges of sample-rate ports in Hz at sampleRate.
EffectParameterInfo Describe(const LilvPlugin* plugin, int portIndex, double sampleRate);

} // namespace lv2ports
