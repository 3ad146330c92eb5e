// One loaded LV2 effect plug-in behind the effect-host interface, adapted to the host's audio
// exactly as CVstHost adapts a VST 2 effect: interleaved 16-bit stereo blocks converted to
// float and back with saturation, the plug-in's run() under the fault guard.
//
// Load, presets, state and parameters run on the user-interface thread and are the only
// places that call lilv; Setup and Process on the stream thread call the plug-in directly.
#pragma once

#include "CLv2Ui.h"
#include "IEffectHost.h"
#include "Lv2Worker.h"
#include "MessageRing.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/log/log.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

class CLv2Host : public IEffectHost {
public:
    // run() is called with at most this many frames; longer blocks go in pieces.
    static constexpr int kMaxRunFrames = 4096;
    static constexpr std::uint32_t kAtomCapacity = 16384;

    CLv2Host();
    ~CLv2Host() override;
    CLv2Host(const CLv2Host&) = delete;
    CLv2Host& operator=(const CLv2Host&) = delete;

    // location: a plug-in URI, or the path of a bundle folder holding one plug-in.
    bool Load(const char* location) override;
    void Unload() override;
    bool IsLoaded() const override { return m_pInstance != nullptr; }
    std::string LoadFailure() const override { return m_sLoadFailure; }
    std::string Name() const override { return m_sName; }
    std::string Uri() const { return m_sUri; }

    void Setup(std::uint32_t sampleRate, std::int32_t blockSize) override;
    void Process(std::int16_t* samples) override;
    std::uint64_t FaultCount() const override { return m_nFaults; }
    std::uint64_t SilencedCount() const override { return m_nSilenced; }
    int LatencyFrames() const override;
    // Output samples that were NaN or infinite (each written as silence): a plug-in that
    // produces them is broken.
    std::uint64_t NonFiniteSamples() const { return m_nNonFinite; }

    int Programs() const override { return static_cast<int>(m_presets.size()); }
    std::string ProgramName(int index) override;
    // Restores the preset, off the stream thread; processing pauses for it unless the plug-in
    // restores thread-safely.
    std::int32_t SetProgram(std::int32_t index) override;

    // The parameters are the control input ports, in port order.
    int ParameterCount() const override { return static_cast<int>(m_params.size()); }
    EffectParameterInfo ParameterInfo(int index) override;
    float GetParameter(int index) override;
    void SetParameter(int index, float value) override;
    std::string ParameterDisplay(int index) override;

    // LV2 state as Turtle text, port values included.
    bool GetState(std::vector<std::uint8_t>& state) override;
    bool SetState(const std::vector<std::uint8_t>& state) override;

    // The plug-in's X11 UI; plug-ins with none (or only Gtk ones) have no editor.
    bool HasEditor() const override { return m_ui.Available(); }
    bool EditorSize(int& width, int& height) override { return m_ui.Size(width, height); }
    bool OpenEditor(unsigned long parentWindow) override { return IsLoaded() && m_ui.Open(parentWindow); }
    void IdleEditor() override { m_ui.Idle(); }
    void CloseEditor() override { m_ui.Close(); }
    // The UI embedded by OpenEditor, or empty.
    std::string EditorUri() const { return m_ui.Uri(); }

    // The features an LV2 plug-in may require of this host.
    static const std::vector<std::string>& SupportedFeatures();
    // Why the plug-in cannot be hosted here (missing features, port types, no audio), or empty.
    static std::string Refusal(const LilvPlugin* plugin);
    // The plug-in's presets in the order they become programs: (label, preset URI).
    static std::vector<std::pair<std::string, std::string>> Presets(const LilvPlugin* plugin);

private:
    friend class CLv2Ui;
    // Room for the atom messages between the UI and the plug-in in each direction.
    static constexpr std::uint32_t kEventRing = 1 << 16;
    // A message to the plug-in starts with its port index, padded so that the event after it
    // is aligned as an atom must be.
    static constexpr std::size_t kEventHeader = 8;

    enum class PortKind { AudioIn, AudioOut, SideIn, ControlIn, ControlOut, AtomIn, AtomOut, CvIn, CvOut, Unused };
    struct Port {
        PortKind kind = PortKind::Unused;
        std::string symbol;
        std::vector<float> buffer; // audio, CV: kMaxRunFrames floats; control: one
        std::vector<std::uint8_t> atoms;
        std::atomic<float> shared{0.0f}; // control in: the value to use next run; out: the last value
    };

    bool Fail(const std::string& reason);
    void ConnectPorts();
    void RestoreState(const LilvState* state);
    void Pause();
    void Resume();
    int ParamPort(int index) const;
    // UI thread: an atom for the plug-in's atom input port, delivered at the start of the next
    // block; false when it does not fit now. The next atom the plug-in sent the UI, if any.
    bool PostPluginEvent(std::uint32_t port, const LV2_Atom* atom);
    bool TakeUiEvent(std::uint32_t& port, std::vector<std::uint8_t>& atom);
    // Stream thread, no allocation: the UI's atoms into the input sequences, the plug-in's
    // output events into the ring to the UI.
    void DeliverUiEvents();
    void CollectUiEvents();
    void BuildFeatures();
    std::string MakeScratchPath(const char* path);

    static char* MakePath(LV2_State_Make_Path_Handle handle, const char* path);
    static void FreePath(LV2_State_Free_Path_Handle handle, char* path);
    static int LogPrintf(LV2_Log_Handle handle, LV2_URID type, const char* fmt, ...);
    static int LogVPrintf(LV2_Log_Handle handle, LV2_URID type, const char* fmt, va_list ap);
    static const void* GetPortValue(const char* symbol, void* self, std::uint32_t* size, std::uint32_t* type);
    static void SetPortValue(const char* symbol, void* self, const void* value, std::uint32_t size, std::uint32_t type);

    const LilvPlugin* m_pPlugin = nullptr;
    LilvInstance* m_pInstance = nullptr;
    const LV2_Descriptor* m_pDescriptor = nullptr; // called directly on the stream thread
    LV2_Handle m_hHandle = nullptr;
    std::string m_sUri, m_sName, m_sLoadFailure;
    double m_fSampleRate = 48000.0;
    std::int32_t m_nBlockSize = 0; // 0 until Setup: Process passes blocks through
    bool m_bThreadSafeRestore = false;

    std::vector<std::unique_ptr<Port>> m_ports;
    std::vector<int> m_audioIn, m_audioOut, m_params;
    std::vector<float*> m_inputBuffers; // the audio inputs' buffers, in port order
    int m_nLatencyPort = -1;
    std::vector<std::pair<std::string, std::string>> m_presets;

    Lv2Worker m_worker;
    std::atomic<bool> m_bPause{false};
    std::atomic<bool> m_bBusy{false};
    std::atomic<std::uint64_t> m_nFaults{0};
    std::atomic<std::uint64_t> m_nSilenced{0};
    std::atomic<std::uint64_t> m_nNonFinite{0};

    std::string m_sScratchDir;
    LV2_State_Make_Path m_makePath{};
    LV2_State_Free_Path m_freePath{};
    LV2_Log_Log m_log{};
    std::int32_t m_nMinBlock = 1, m_nMaxBlock = kMaxRunFrames, m_nSeqSize = kAtomCapacity;
    float m_fRateOption = 48000.0f;
    std::uint32_t m_uridSequence = 0, m_uridChunk = 0; // mapped before the stream thread needs them
    std::vector<LV2_Options_Option> m_options;
    std::vector<LV2_Feature> m_featureStore;
    std::vector<const LV2_Feature*> m_features;

    // Atom messages: [port index, padding][event] towards the plug-in, [port index][atom] towards
    // the UI.
    MessageRing m_toPlugin{kEventRing}, m_toUi{kEventRing};
    std::vector<std::uint8_t> m_eventScratch = std::vector<std::uint8_t>(kAtomCapacity + 16); // stream thread's
    std::atomic<bool> m_bUiListening{false};
    std::uint32_t m_uridEventTransfer = 0;
    CLv2Ui m_ui{*this}; // last: closed before the plug-in's parts go
};
