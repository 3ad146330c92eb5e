// One loaded LV2 effect plug-in behind the effect-host interface, adapted to the host's audio
// exactly as CVstHost adapts a VST 2 effect: interleaved 16-bit stereo blocks converted to
// float and back with saturation, the plug-in's run() under the fault guard.
//
// Along LV2's own seams: its ports and parameter descriptions (lv2_ports), presets and state
// (Lv2State), what the stream thread touches (Lv2Process), the worker (Lv2Worker) and the UI
// (CLv2Ui). Load, presets, state and parameters run on the user-interface thread and are the
// only places that call lilv; Setup and Process on the stream thread call the plug-in directly.
#pragma once

#include "CLv2Ui.h"
#include "IEffectHost.h"
#include "Lv2Process.h"
#include "Lv2State.h"
#include "Lv2Worker.h"

#include <lilv/lilv.h>
#include <lv2/log/log.h>
#include <lv2/options/options.h>

#include <string>
#include <utility>
#include <vector>

class CLv2Host : public IEffectHost {
public:
    static constexpr int kMaxRunFrames = Lv2Process::kMaxRunFrames;
    static constexpr std::uint32_t kAtomCapacity = Lv2Process::kAtomCapacity;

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
    void Process(std::int16_t* samples) override { m_process.Process(samples); }
    std::uint64_t FaultCount() const override { return m_process.faults; }
    std::uint64_t SilencedCount() const override { return m_process.silenced; }
    int LatencyFrames() const override;
    // Output samples that were NaN or infinite (each written as silence): a plug-in that
    // produces them is broken.
    std::uint64_t NonFiniteSamples() const { return m_process.nonFinite; }

    int Programs() const override { return static_cast<int>(m_presets.size()); }
    std::string ProgramName(int index) override;
    // Restores the preset, off the stream thread; processing pauses for it unless the plug-in
    // restores thread-safely.
    std::int32_t SetProgram(std::int32_t index) override;

    // The parameters are the control input ports, in port order.
    int ParameterCount() const override { return static_cast<int>(m_process.ports.params.size()); }
    EffectParameterInfo ParameterInfo(int index) override;
    float GetParameter(int index) override;
    void SetParameter(int index, float value) override;
    std::string ParameterDisplay(int index) override;

    // LV2 state as Turtle text, port values included.
    bool GetState(std::vector<std::uint8_t>& state) override;
    bool SetState(const std::vector<std::uint8_t>& state) override;

    // The plug-in's X11 UI; where CLv2Ui::OfferOwnWindows, its external or Gtk UI otherwise.
    bool HasEditor() const override { return m_ui.Available(); }
    bool EditorHasOwnWindow() const override { return m_ui.Available() && m_ui.HasOwnWindow(); }
    std::string EditorFailure() const override { return m_ui.Failure(); }
    void SetEditorTitle(const std::string& title) override { m_ui.SetTitle(title); }
    bool EditorShowing() override { return m_ui.Showing(); }
    bool EditorSize(int& width, int& height) override { return m_ui.Size(width, height); }
    bool OpenEditor(unsigned long parentWindow) override { return IsLoaded() && m_ui.Open(parentWindow); }
    void IdleEditor() override { m_ui.Idle(); }
    void CloseEditor() override { m_ui.Close(); }
    bool EditorResizable() const override { return m_ui.Available() && m_ui.Resizable(); }
    bool ResizeEditor(int width, int height) override { return m_ui.ResizeTo(width, height); }
    // The UI OpenEditor opens, or empty, and its kind.
    std::string EditorUri() const { return m_ui.Uri(); }
    CLv2Ui::Kind EditorKind() const { return m_ui.Chosen(); }

    // The features an LV2 plug-in may require of this host.
    static const std::vector<std::string>& SupportedFeatures();
    // Why the plug-in cannot be hosted here (missing features, port types, no audio), or empty.
    static std::string Refusal(const LilvPlugin* plugin);
    // The plug-in's presets in the order they become programs: (label, preset URI).
    static std::vector<std::pair<std::string, std::string>> Presets(const LilvPlugin* plugin);

private:
    friend class CLv2Ui;

    bool Fail(const std::string& reason);
    // The plug-in named by a URI or a bundle folder, or null with the reason given.
    const LilvPlugin* Find(const char* location, std::string& uri);
    bool Instantiate(const LilvPlugin* plugin);
    void ConnectPorts();
    // The control inputs at their defaults, and the plug-in's default state when it has one.
    void RestoreDefaults();
    void RestoreState(const LilvState* state);
    int ParamPort(int index) const;
    void BuildFeatures();

    static int LogPrintf(LV2_Log_Handle handle, LV2_URID type, const char* fmt, ...);
    static int LogVPrintf(LV2_Log_Handle handle, LV2_URID type, const char* fmt, va_list ap);
    static const void* GetPortValue(const char* symbol, void* self, std::uint32_t* size, std::uint32_t* type);
    static void SetPortValue(const char* symbol, void* self, const void* value, std::uint32_t size, std::uint32_t type);

    const LilvPlugin* m_pPlugin = nullptr;
    LilvInstance* m_pInstance = nullptr;
    std::string m_sUri, m_sName, m_sLoadFailure;
    double m_fSampleRate = 48000.0;
    bool m_bThreadSafeRestore = false;
    std::vector<std::pair<std::string, std::string>> m_presets;

    Lv2Worker m_worker;
    Lv2State m_state;
    Lv2Process m_process;

    LV2_Log_Log m_log{};
    std::int32_t m_nMinBlock = 1, m_nMaxBlock = kMaxRunFrames, m_nSeqSize = kAtomCapacity;
    float m_fRateOption = 48000.0f;
    std::vector<LV2_Options_Option> m_options;
    // Instantiation's features (the worker's run schedule) and state restore's (its restore
    // schedule), otherwise the same.
    std::vector<LV2_Feature> m_featureStore, m_restoreFeatureStore;
    std::vector<const LV2_Feature*> m_features, m_restoreFeatures;
    std::uint32_t m_uridEventTransfer = 0;
    CLv2Ui m_ui{*this}; // last: closed before the plug-in's parts go
};
