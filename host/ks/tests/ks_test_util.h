// Helpers shared by the device-layer tests.
#pragma once

#include "CKsEnumFilters.h"
#include "ks_platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Collects trace messages while alive.
class TraceCapture {
public:
    explicit TraceCapture(int level = 6) : saved_(g_nTraceLevel) {
        g_nTraceLevel = level;
        SetTraceSink(&TraceCapture::Sink, this);
    }
    ~TraceCapture() {
        SetTraceSink(nullptr, nullptr);
        g_nTraceLevel = saved_;
    }
    bool Has(const std::string& text, int level = -1) const {
        for (const auto& [l, t] : lines)
            if (t == text && (level < 0 || l == level)) return true;
        return false;
    }
    std::vector<std::pair<int, std::string>> lines;

private:
    static void Sink(int level, const char* text, void* self) {
        static_cast<TraceCapture*>(self)->lines.emplace_back(level, text);
    }
    int saved_;
};

// The friendly names of the devices listed on one side.
inline std::vector<std::string> DeviceNames(bool render) {
    std::vector<std::string> out;
    for (const auto& d : ksp::ListDevices())
        if (d.render == render) out.push_back(d.friendlyName);
    return out;
}

// Whether the device layer told of devices coming or going (ksp::WatchDevices) since `told`
// was last cleared.
class DeviceWatch {
public:
    DeviceWatch() : id_(ksp::WatchDevices([this] { told = true; })) {}
    ~DeviceWatch() { ksp::UnwatchDevices(id_); }
    // Told, and a device of that name then listed (or no longer listed) on that side.
    bool ToldAndListed(const std::string& name, bool render, bool listed) {
        for (int i = 0; i < 250; ++i) {
            const auto names = DeviceNames(render);
            if (told && (std::find(names.begin(), names.end(), name) != names.end()) == listed) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    std::atomic<bool> told{false};

private:
    int id_;
};

// Only simulated devices, described by the given text.
inline void UseSimulated(const std::string& config) {
    ksp::SelectDrivers("sim");
    std::string error;
    ASSERT_TRUE(ksp::SetSimulatedDevices(config, &error)) << error;
}

inline std::string SimPath(bool render, const std::string& name) {
    return std::string("sim:") + (render ? "render:" : "capture:") + name;
}

inline WAVEFORMATEXTENSIBLE PcmFormat(WORD channels, DWORD rate = 48000, WORD bits = 16,
                                      bool extensible = false) {
    WAVEFORMATEXTENSIBLE w{};
    w.Format.wFormatTag = extensible ? WAVE_FORMAT_EXTENSIBLE : WAVE_FORMAT_PCM;
    w.Format.nChannels = channels;
    w.Format.nSamplesPerSec = rate;
    w.Format.wBitsPerSample = bits;
    w.Format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    w.Format.nAvgBytesPerSec = rate * w.Format.nBlockAlign;
    if (extensible) {
        w.Format.cbSize = 22;
        w.Samples.wValidBitsPerSample = bits;
        w.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    }
    return w;
}

inline const WAVEFORMATEX* Wfx(const WAVEFORMATEXTENSIBLE& w) {
    return &w.Format;
}

// A render and a capture filter of two devices, each with a 16-bit stereo 48 kHz pin.
struct DuplexPins {
    std::unique_ptr<CKsAudRenFilter> rf;
    std::unique_ptr<CKsAudCapFilter> cf;
    std::unique_ptr<CKsAudPin> render;
    CKsAudPin* capture = nullptr; // owned by its filter

    bool Open(const char* renderPath, const char* renderName, const char* capturePath, const char* captureName) {
        HRESULT hr;
        rf = std::make_unique<CKsAudRenFilter>(renderPath, &hr, renderName);
        cf = std::make_unique<CKsAudCapFilter>(capturePath, &hr, captureName);
        if (rf->Instantiate() != S_OK || rf->EnumeratePins() != S_OK || cf->Instantiate() != S_OK ||
            cf->EnumeratePins() != S_OK)
            return false;
        auto fmt = PcmFormat(2, 48000, 16, true);
        render.reset(rf->CreateRenderPin(Wfx(fmt)));
        capture = cf->CreateCapturePin(Wfx(fmt));
        return render && capture;
    }
};

// One stream request with its own buffer and event.
struct Packet {
    explicit Packet(size_t bytes, bool read) : data(bytes, 0) {
        header.Size = sizeof header;
        header.PresentationTime.Numerator = header.PresentationTime.Denominator = 1;
        header.Data = data.data();
        header.FrameExtent = static_cast<ULONG>(bytes);
        header.DataUsed = read ? 0 : static_cast<ULONG>(bytes);
        overlapped.hEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    }
    ~Packet() { CloseHandle(overlapped.hEvent); }
    Packet(const Packet&) = delete;
    Packet& operator=(const Packet&) = delete;
    bool Wait(DWORD ms = 10000) { return WaitForSingleObject(overlapped.hEvent, ms) == WAIT_OBJECT_0; }
    std::vector<BYTE> data;
    KSSTREAM_HEADER header{};
    OVERLAPPED overlapped{};
};
