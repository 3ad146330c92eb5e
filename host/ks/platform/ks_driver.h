// Internal contract between the platform services and the drivers behind them.
#pragma once

#include "ks_device.h"
#include "ks_platform.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace ksp {

// Anything a handle can stand for.
class Object {
public:
    virtual ~Object() = default;
    // Called once when the last handle to the object is closed.
    virtual void OnClose() {}
};

HANDLE RegisterHandle(std::shared_ptr<Object> object);
std::shared_ptr<Object> LookupHandle(HANDLE handle);
template <class T> std::shared_ptr<T> LookupAs(HANDLE handle) {
    return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}

// Static description of one pin, answered to KSPROPSETID_Pin requests.
struct PinDescription {
    ULONG communication = KSPIN_COMMUNICATION_SINK;
    ULONG dataFlow = KSPIN_DATAFLOW_IN;
    std::vector<KSPIN_INTERFACE> interfaces;
    std::vector<KSPIN_MEDIUM> mediums;
    std::vector<KSDATARANGE_AUDIO> ranges;
    KSPIN_CINSTANCES instances{1, 0};
    KSPIN_CINSTANCES globalInstances{1, 0};
    GUID category{};
    std::string name;
    bool streams = true; // can be instantiated
};

struct FilterDescription {
    std::vector<PinDescription> pins;
    std::vector<GUID> nodes;
    std::set<std::string> refused; // property names refused (see ks_platform.h)
    bool sizeQueryMoreData = false;
    bool pending = false;
    bool zeroNodes = false; // the node list is answered with no bytes at all
};

// Standard streaming interface and medium, and a PCM range.
KSPIN_INTERFACE StandardInterface(ULONG id = KSINTERFACE_STANDARD_STREAMING);
KSPIN_MEDIUM StandardMedium();
KSDATARANGE_AUDIO AudioRange(const GUID& subFormat, ULONG maxChannels, ULONG minBits, ULONG maxBits,
                             ULONG minRate, ULONG maxRate);

// The filter of one audio device of a driver: a single streaming pin, playback or capture.
FilterDescription DeviceFilter(bool render, const std::vector<KSDATARANGE_AUDIO>& ranges, ULONG instances = 1);

// A device's path, "<driver>:render:<name>" or "<driver>:capture:<name>", and back again;
// SplitDevicePath is false for another driver's path or an empty name.
std::string DevicePath(const char* driver, const std::string& name, bool render);
bool SplitDevicePath(const char* driver, const std::string& path, std::string* name, bool* render);
// A device a sound-server driver publishes itself (the virtual microphone), "<driver>:publish:<name>".
std::string PublishPath(const char* driver, const std::string& name);
bool SplitPublishPath(const char* driver, const std::string& path, std::string* name);

// A pin's close found its server not answering (see TakeUnansweredServers).
void NoteUnansweredServer(const std::string& server);

// Starts a device thread (one that keeps the stream's pace or relays its completions) at the
// device threads' real-time priority, directly or through rtkit; where neither grants it, the
// thread runs at normal priority and the trace says why. `what` names it in the trace.
std::thread StartDeviceThread(const char* what, std::function<void()> body);

// Answers a filter-level property request from a description. Returns a Windows
// error (ERROR_SUCCESS when answered) and the byte count.
DWORD AnswerFilterProperty(const FilterDescription& d, const void* in, DWORD inSize, void* out, DWORD outSize,
                           DWORD* bytes);

// A PCM stream format decoded from a wave format record.
struct PcmFormat {
    unsigned channels = 0;
    unsigned rate = 0;
    unsigned bits = 0;      // container bits per sample
    unsigned validBits = 0; // significant bits
    bool isFloat = false;
    unsigned frameBytes = 0;
    bool extensible = false;
};
// Decodes the wave format after a connection request; false when it is not linear PCM or float.
bool DecodeWaveFormat(const KSPIN_CONNECT* connect, DWORD connectSize, PcmFormat* format,
                      WAVEFORMATEXTENSIBLE* copy);
// True when some range of the pin admits the format.
bool RangesAdmit(const std::vector<KSDATARANGE_AUDIO>& ranges, const PcmFormat& f);

// One queued stream request.
struct StreamRequest {
    KSSTREAM_HEADER* header = nullptr;
    OVERLAPPED* overlapped = nullptr;
    bool read = false;
    ULONG done = 0; // bytes moved so far
    ULONG Length() const { return read ? header->FrameExtent : header->DataUsed; }
    BYTE* Data() const { return static_cast<BYTE*>(header->Data); }
};
// Stores the result in the request and signals its event.
void CompleteRequest(StreamRequest& r, DWORD error);

// First-in first-out queue of a pin's stream requests. Its ring grows only when full, which
// steady streaming never makes it (a stream keeps a handful of requests in flight), so
// queueing from the stream thread does not allocate.
class RequestQueue {
public:
    RequestQueue() : ring_(16) {}
    bool empty() const { return count_ == 0; }
    std::size_t size() const { return count_; }
    StreamRequest& front() { return ring_[head_]; }
    void push_back(const StreamRequest& r) {
        if (count_ == ring_.size()) Grow();
        ring_[(head_ + count_) % ring_.size()] = r;
        ++count_;
    }
    void pop_front() {
        head_ = (head_ + 1) % ring_.size();
        --count_;
    }
    void clear() { head_ = count_ = 0; }

    class iterator {
    public:
        iterator(RequestQueue* q, std::size_t i) : q_(q), i_(i) {}
        StreamRequest& operator*() const { return q_->ring_[(q_->head_ + i_) % q_->ring_.size()]; }
        iterator& operator++() {
            ++i_;
            return *this;
        }
        bool operator!=(const iterator& other) const { return i_ != other.i_; }

    private:
        RequestQueue* q_;
        std::size_t i_;
    };
    iterator begin() { return {this, 0}; }
    iterator end() { return {this, count_}; }

private:
    void Grow() {
        std::vector<StreamRequest> bigger(ring_.size() * 2);
        for (std::size_t i = 0; i < count_; ++i) bigger[i] = ring_[(head_ + i) % ring_.size()];
        ring_.swap(bigger);
        head_ = 0;
    }
    std::vector<StreamRequest> ring_;
    std::size_t head_ = 0, count_ = 0;
};

class PinObject : public Object {
public:
    virtual DWORD SetState(KSSTATE state) = 0;
    virtual KSSTATE GetState() = 0;
    // Queues a request; ERROR_IO_PENDING when accepted, else the refusal.
    virtual DWORD Submit(const StreamRequest& request) = 0;
    virtual void Diagnostics(PinDiagnostics& d) = 0;
    // Render: frames the device holds and has not played yet, beyond the requests still
    // queued; false when the driver cannot tell.
    virtual bool BufferedFrames(uint32_t& /*frames*/) { return false; }
};

class FilterObject : public Object {
public:
    virtual const FilterDescription& Description() const = 0;
    // Creates a pin instance for a decoded connection request.
    virtual DWORD CreatePin(const KSPIN_CONNECT* connect, DWORD connectSize,
                            std::shared_ptr<PinObject>* pin) = 0;
};

struct InterfaceAlias {
    GUID category;
    DWORD flags;
};

// One device interface as the registry publishes it.
struct DeviceEntry {
    std::string path;
    std::string friendlyName;
    bool hasKey = true;
    GUID category = KSCATEGORY_AUDIO;
    std::vector<InterfaceAlias> aliases;
    std::string driver;
    bool render = false;
    std::vector<KSDATARANGE_AUDIO> ranges; // of the streaming pin, for listings
};

class Driver {
public:
    virtual ~Driver() = default;
    virtual void List(std::vector<DeviceEntry>& out) = 0;
    // Opens the filter of a path this driver published; a Windows error on failure.
    virtual DWORD Open(const std::string& path, std::shared_ptr<FilterObject>* filter) = 0;
    // The card (or server) and device of a path this driver published; empty when not known.
    virtual DeviceOrigin Origin(const std::string& /*path*/) { return {}; }
    // The paths of the desktop's default output and input as of the latest List (either may be
    // empty); false when this driver knows of none.
    virtual bool Defaults(std::string* /*render*/, std::string* /*capture*/) { return false; }
    // Starts (true) or ends (false) telling NoteDevicesChanged of devices that come and go; a
    // driver that cannot tell ignores it.
    virtual void Watch(bool /*on*/) {}
};

// A driver's devices changed: every watcher is told (see WatchDevices).
void NoteDevicesChanged();

Driver& AlsaDriver();
Driver& SimDriver();
Driver& PipeWireDriver();
Driver& JackDriver();

enum class DriverKind {
    kServer,    // its devices belong to a sound server
    kDevices,   // the machine's own devices
    kSimulated, // listed in auto mode only when configured or when nothing else is there
};
struct DriverRow {
    const char* name; // in device paths, DeviceEntry::driver and TAVI_KS_DRIVERS
    Driver& (*driver)();
    DriverKind kind;
};
// Every driver, in the order their devices are listed: sound servers first, since on a desktop
// they hold the sound cards and the ALSA driver leaves out the PCMs that only route to a server
// already listed.
inline constexpr DriverRow kDrivers[] = {
    {"pipewire", PipeWireDriver, DriverKind::kServer},
    {"jack", JackDriver, DriverKind::kServer},
    {"alsa", AlsaDriver, DriverKind::kDevices},
    {"sim", SimDriver, DriverKind::kSimulated},
};

// A driver's name, for the driver itself: kDrivers is where it is spelled. (Not a constant
// expression: compilers need not fold a comparison of two functions' addresses.)
inline const char* DriverName(Driver& (*driver)()) {
    for (const DriverRow& d : kDrivers)
        if (d.driver == driver) return d.name;
    return "";
}

// True for the drivers whose devices belong to a sound server.
inline bool IsServerDriver(const std::string& driver) {
    for (const DriverRow& d : kDrivers)
        if (d.kind == DriverKind::kServer && driver == d.name) return true;
    return false;
}

// Frame count of a byte count, rounded down.
inline ULONG Frames(ULONG bytes, const PcmFormat& f) {
    return f.frameBytes ? bytes / f.frameBytes : 0;
}

} // namespace ksp
