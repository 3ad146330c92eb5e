// The duplex stream: capture device -> effect (or pass-through) -> volume -> render device,
// block by block, on a stream thread of its own. Every operation is called on one
// controlling thread (the dialog's); the stream thread exists between Start and Stop.
#pragma once

#include "CKsEnumFilters.h"
#include "IEngineNotifier.h"
#include "StreamStats.h"

#include <atomic>
#include <memory>
#include <sys/types.h>
#include <string>
#include <thread>
#include <vector>

class IEffectHost;
class StreamPackets;

class CStreamEngine {
public:
    static constexpr int kMinBufferSize = 128;
    static constexpr int kMaxBufferSize = 24000;

    explicit CStreamEngine(IEngineNotifier* notifier);
    ~CStreamEngine();
    CStreamEngine(const CStreamEngine&) = delete;
    CStreamEngine& operator=(const CStreamEngine&) = delete;

    bool SelectRenderDevice(const char* name);
    bool SelectCaptureDevice(const char* name);
    bool SelectRenderDeviceByIndex(int index);
    bool SelectCaptureDeviceByIndex(int index);

    bool SetBufferSize(int bytes);
    void SetVolume(int percent);
    bool Start();
    // Returns within about kAbandonMs even when the plug-in never returns from a block: the
    // stream thread is then left to it (EffectAbandoned), the devices are released and the
    // user is told through the notifier.
    void Stop();
    bool IsRunning() const { return m_bRunning; }
    // A plug-in stuck inside a block holds the stream thread; Stop waits this long for it.
    static constexpr int kAbandonMs = 2000;
    // True after a Stop that left the stream thread inside the plug-in: the effect host it was
    // given is still in use and must be neither unloaded nor deleted nor given to a new run.
    bool EffectAbandoned() const { return m_bEffectAbandoned; }

    // Lists the devices again (they come and go); the selections are dropped, so select by
    // name before the next Start. Refused (false) while streaming or after a Stop that left
    // the stream thread to a plug-in: that thread still reads the names.
    bool RefreshDevices();
    // The device names found at construction or the latest refresh, in enumeration order.
    const std::vector<std::string>& RenderDeviceNames() const { return m_renderNames; }
    const std::vector<std::string>& CaptureDeviceNames() const { return m_captureNames; }
    int BufferSize() const { return m_nBufferSize; }
    int CaptureChannels() const { return m_nCaptureChannels; }
    int Volume() const { return m_nVolume.load(std::memory_order_relaxed); }
    // The render device that goes with a capture device (names as listed): the other side of
    // the same device, else currentRender when it is on the capture device's card or server,
    // else that card's first render device. currentRender when the card has none or is not known.
    std::string RenderDeviceFor(const std::string& captureName, const std::string& currentRender) const;
    int RenderDeviceIndex() const { return m_nRenderDevice; }
    int CaptureDeviceIndex() const { return m_nCaptureDevice; }

    // Diagnostics of the running pins (null when stopped) and of the current or last run.
    CKsPin* RenderPin() const { return m_pRenderPin; }
    CKsPin* CapturePin() const { return m_pCapturePin; }
    const StreamStats& Stats() const { return m_stats; }
    // Set while stopped; sees every captured block.
    void SetProbe(IStreamProbe* probe) { m_pProbe = probe; }

    // The effect every block runs through; not owned, none means pass-through. Refused (false)
    // while streaming: the stream thread uses the host it started with until Stop.
    bool SetEffectHost(IEffectHost* host);
    IEffectHost* EffectHost() const { return m_pEffectHost; }

    // A virtual microphone (ksp::VirtualMicPath) carrying every block as it goes to the output,
    // from the next Start on; a Start that cannot publish it streams without it and says so.
    void SetVirtualMic(bool on) { m_bVirtualMic = on; }
    bool VirtualMic() const { return m_bVirtualMic; }
    // False where no sound server's devices were listed: nothing to publish it on.
    bool VirtualMicAvailable() const { return m_bServerListed; }
    // The output device plays silence (and still keeps the stream's pace), so that only the
    // virtual microphone carries the voice; from the next block on.
    void SetOutputMuted(bool muted) { m_bOutputMuted.store(muted, std::memory_order_relaxed); }
    bool OutputMuted() const { return m_bOutputMuted.load(std::memory_order_relaxed); }
    // The virtual microphone's pin while running, null when there is none.
    CKsPin* VirtualMicPin() const { return m_pMicPin; }

private:
    struct Direction; // what differs between render and capture selection
    struct Origin {   // a listed device's card (or server) and device, from ksp::OriginOfDevice
        std::string card;
        std::string device;
    };

    bool CreatePins();
    void OpenVirtualMic();
    void CloseVirtualMic();
    bool SelectByIndex(const Direction& d, int index);
    bool SelectByName(const Direction& d, const char* name);
    void ReleaseEnumeration(CKsEnumFilters*& enumeration);
    void ListDevices(const Direction& d);
    struct ThreadState; // shared with the stream thread, so it outlives an abandoned run
    friend class StreamLoop; // the stream thread
    void NoteScheduling(const realtime::Result& result);

    const Direction& Render() const;
    const Direction& Capture() const;

    IEngineNotifier* m_pNotifier;
    CKsEnumFilters* m_pRenderEnum = nullptr;
    CKsEnumFilters* m_pCaptureEnum = nullptr;
    CKsAudRenFilter* m_pRenderFilter = nullptr;
    CKsAudPin* m_pRenderPin = nullptr; // owned while running
    CKsAudCapFilter* m_pCaptureFilter = nullptr;
    CKsAudPin* m_pCapturePin = nullptr; // owned by its filter
    CKsAudRenFilter* m_pMicFilter = nullptr; // while running with the virtual microphone
    CKsAudPin* m_pMicPin = nullptr;          // owned while running
    bool m_bVirtualMic = false;
    bool m_bServerListed = false; // a sound server's device is among those listed
    std::atomic<bool> m_bOutputMuted{false};
    // Widened from fixed tables: any number of devices, names of any length.
    std::vector<std::string> m_renderNames;
    std::vector<std::string> m_captureNames;
    std::vector<Origin> m_renderOrigins; // parallel to the names
    std::vector<Origin> m_captureOrigins;
    HANDLE m_hStartEvent = nullptr;
    HANDLE m_hStopEvent = nullptr;
    bool m_bRunning = false;
    int m_nRenderDevice = 0;
    int m_nCaptureDevice = 0;
    std::thread m_thread;
    std::shared_ptr<ThreadState> m_pThreadState;
    bool m_bEffectAbandoned = false;
    int m_nBufferSize = 1024;
    int m_nCaptureChannels = 2;
    // Read once per block by the stream thread; an atomic instead of a lock keeps the
    // stream thread from ever waiting on the controlling thread.
    std::atomic<int> m_nVolume{100};
    StreamStats m_stats;
    IStreamProbe* m_pProbe = nullptr;
    IEffectHost* m_pEffectHost = nullptr;
    // The stream thread's requests; they outlive the thread until both pins are closed.
    std::unique_ptr<StreamPackets> m_pPackets;
};
