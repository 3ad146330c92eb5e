// Configuration and diagnostics of the kernel-streaming stand-in.
//
// Drivers. TAVI_KS_DRIVERS chooses who publishes devices: a comma-separated list of
// "pipewire", "jack", "alsa" and "sim". Unset (or "auto"): the devices of a running
// PipeWire server and of a running JACK server, then ALSA devices (without the
// PCMs that merely route to a server that already lists its devices), plus the
// simulated devices of TAVI_SIM_DEVICES when that names a file; when none yields a
// device the built-in simulated set is offered so the program works without a sound card.
//
// Simulated devices are described by text, one device per line, "#" comments:
//
//   capture name="Simulated Microphone" source=tone freq=440 amp=8000 pace=realtime
//   render  name="Simulated Speakers"   sink=null
//   render  name="Simulated Loop Out"   sink=loopback loop=a delay=480 pace=none
//   capture name="Simulated Loop In"    source=loopback loop=a pace=none
//
// Keys: source=tone|silence|impulse|wav|loopback (capture), sink=null|wav|loopback
// (render), file=PATH (wav), freq=HZ amp=PEAK (tone, impulse height), period=FRAMES
// (impulse spacing), loop=ID (pairs a loopback render and capture device),
// card=ID (the simulated card a device belongs to; by default a loopback pair's
// loop, else the device's name, so a capture and a render device of one name are
// one card),
// delay=FRAMES (loopback: silence before the first played frame comes back; with
// pace=none keep it at least one block so the capture side never waits for
// itself), pace=realtime|none, channels=N, rates=MIN-MAX, bits=MIN-MAX,
// faults=LIST. Names not starting with "Simulated" get that word put in front.
//
// Faults (comma-separated): refuse=PROP[:PROP...] (pin properties refused:
// communication, interfaces, mediums, dataranges, dataflow, cinstances,
// globalcinstances, category, name, ctypes, nodes), moredata (size queries answered
// with ERROR_MORE_DATA instead of ERROR_INSUFFICIENT_BUFFER), pending (property
// answers complete through the event), zeronodes (the topology node list answers
// with no bytes at all), noalias, aliasremoved, nokey (no registry
// key: no friendly name), noopen, both, bridge, sourcepin, extrasink (pin layout
// variations), nostereo (stereo pins refused at creation), noext (extensible
// formats refused), mono (ranges and creation limited to one channel), noranges
// (data ranges match nothing, creation still accepts), badranges (a data range
// whose FormatSize runs past the answer), nointerface, nomedium,
// nostate (state changes refused), noread, nowrite (stream requests refused),
// vanish=FRAMES (the device disappears after that many frames while running).
#pragma once

#include "ks_records.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ksp {

// Overrides TAVI_KS_DRIVERS for this process ("" returns to the environment).
void SelectDrivers(const std::string& drivers);

// Replaces the simulated devices by a configuration text (in-process tests).
// Returns false with a message for a malformed line; nothing changes then.
// An empty text returns to TAVI_SIM_DEVICES / the built-in set.
bool SetSimulatedDevices(const std::string& text, std::string* error = nullptr);

// The built-in simulated set offered when no device exists.
const char* BuiltinSimulatedDevices();

// One published device interface, for listings.
struct DeviceSummary {
    std::string path;
    std::string friendlyName;
    std::string driver; // its driver, as TAVI_KS_DRIVERS names it
    bool render = false;
    ULONG maxChannels = 0;
    ULONG minBits = 0, maxBits = 0;
    ULONG minRate = 0, maxRate = 0;
    bool floatFormat = false;
};
std::vector<DeviceSummary> ListDevices();

// Devices that come and go: `changed` is called, on a thread of the device layer, whenever the
// list may have changed (a PipeWire node or a JACK client's ports came or went, the simulated
// set was replaced). ALSA cards are not watched: a caller lists again when its user opens a list.
// The watch on a sound server starts with the first watcher and ends with the last; UnwatchDevices
// returns once no call of that watcher's `changed` is running.
int WatchDevices(std::function<void()> changed);
void UnwatchDevices(int id);

// What a pin instance is doing, for diagnostics and tests.
struct PinDiagnostics {
    std::string path;
    KSSTATE state = KSSTATE_STOP;
    ULONG interfaceId = 0;
    WAVEFORMATEXTENSIBLE format{};
    uint64_t frames = 0;        // frames moved since creation
    uint32_t xruns = 0;         // under- and overruns recovered
    uint32_t periodFrames = 0;  // device period (0 until configured)
    uint32_t bufferFrames = 0;  // device buffer
    uint64_t trimmedFrames = 0; // render frames dropped to bring a late-started stream back to its depth
    uint32_t addedFrames = 0;   // delay a sound-server driver added to fit the block to the server's period
    uint32_t periodChanges = 0; // times the server's period changed while streaming (counted as xruns too)
    bool gone = false;          // the device disappeared
};
bool GetPinDiagnostics(void* pinHandle, PinDiagnostics* out);
// A render pin's frames handed to the device and not played yet, beyond its queued requests;
// false when its driver cannot tell.
bool GetPinBufferedFrames(void* pinHandle, uint32_t* frames);

// The sound servers that did not answer when a pin of theirs was closed (a frozen server: the
// close was given up after its time limit), since the last call; each named once.
std::vector<std::string> TakeUnansweredServers();

// Where a device lives, from its path alone (nothing is opened): the sound card or sound server
// ("card"), and the device within it. A capture and a render device with the same card are two
// sides of one card or server; with the same device as well, two sides of one PCM. An empty
// card: not known.
struct DeviceOrigin {
    std::string card;
    std::string device;
};
DeviceOrigin OriginOfDevice(const std::string& path);

// A virtual microphone: a capture device Tavi publishes on a sound server for other programs
// to record from while it streams (PipeWire: a node of class Audio/Source/Virtual; JACK: a
// client with output ports). Its path opens as a render filter whose pin plays into that
// device; the pin's diagnostics name what was published (a second Tavi's name is suffixed).
inline constexpr const char* kVirtualMicName = "tavi-mic";
inline constexpr const char* kVirtualMicDescription = "Tavi 麦克风";
// The path on a running sound server among the selected drivers, that of `preferDriver` when it
// is one; empty, with the reason in `why`, when no sound server runs.
std::string VirtualMicPath(const std::string& preferDriver, std::string* why);
// The friendly names of the desktop's default output and input, as ListDevices names them: a
// sound server's choice (PipeWire's "default" metadata), else ALSA's "default" PCM; empty when
// there is none among the devices listed. Lists the devices.
struct DesktopDefaults {
    std::string output, input;
};
DesktopDefaults DesktopDefaultDevices();

// True for a device path of a sound server's driver (where a virtual microphone can be published).
bool IsSoundServerDevice(const std::string& path);

} // namespace ksp
