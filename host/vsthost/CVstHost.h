// One loaded VST 2 effect plug-in, adapted to the host's audio: interleaved 16-bit stereo
// blocks at 48 kHz. Load/Unload/SetProgram run on the user-interface thread; Setup and
// Process on the stream thread (the owner keeps them apart).
#pragma once

#include "IEffectHost.h"
#include "aeffect.h"

#include <cstdint>
#include <string>

class CVstDlg; // the plug-in's editor window, owned by the dialog layer

class CVstHost : public IEffectHost {
public:
    // A plug-in that accepts every program number and names each one differently would keep
    // the count going forever; no real bank is anywhere near this size.
    static constexpr int kMaxPrograms = 4096;
    // Setup refuses absurd channel counts (a broken record) instead of trying to allocate them.
    static constexpr int kMaxChannels = 256;
    // What a plug-in may write as a name before it harms anything: hosts give plug-ins far more
    // room than the standard's short names, and plug-ins have come to rely on it.
    static constexpr int kNameBuffer = 1024;

    CVstHost();
    ~CVstHost() override;
    CVstHost(const CVstHost&) = delete;
    CVstHost& operator=(const CVstHost&) = delete;

    // False with LoadError() telling why (the loader's message, no entry point, no effect).
    bool Load(const char* path) override;
    void Unload() override;
    void Setup(std::uint32_t sampleRate, std::int32_t blockSize) override;
    // Processes m_nBlockSize frames of interleaved 16-bit stereo in place.
    void Process(std::int16_t* samples) override;
    std::int32_t SetProgram(std::int32_t index) override;

    static VstIntPtr HostCallback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                                  void* ptr, float opt);

    // Read access for the dialog layer, tools and tests.
    AEffect* Effect() const { return m_pEffect; }
    // Why the last Load failed; empty after a successful one.
    const std::string& LoadError() const { return m_sLoadError; }
    int Programs() const override { return m_nPrograms; }
    int BlockSize() const { return m_nBlockSize; }
    float SampleRate() const { return m_fSampleRate; }
    int Inputs() const { return m_nInputs; }
    int Outputs() const { return m_nOutputs; }
    // Blocks the plug-in failed: its processing lost to an exception or fault (the block passes
    // through unprocessed), or its output holding samples that are not finite numbers.
    std::uint64_t FaultCount() const override { return m_nFaults; }
    // Of those, the blocks whose non-finite samples were played as silence.
    std::uint64_t SilencedCount() const override { return m_nSilenced; }
    // Sends effBeginSetProgram/effSetProgram/effEndSetProgram and reads the name back into
    // name, cut to size - 1 bytes and terminated (the plug-in never sees this buffer).
    void ReadProgramName(std::int32_t index, char* name, int size);

    // The effect-host interface beyond the calls above.
    bool IsLoaded() const override { return m_pEffect != nullptr; }
    std::string LoadFailure() const override { return m_sLoadError; }
    std::string Name() const override;
    int LatencyFrames() const override;
    // Reads the name without changing the selected program.
    std::string ProgramName(int index) override;
    int ParameterCount() const override;
    EffectParameterInfo ParameterInfo(int index) override;
    float GetParameter(int index) override;
    void SetParameter(int index, float value) override;
    std::string ParameterDisplay(int index) override;
    // The bank chunk when the plug-in keeps its state in chunks, otherwise the program number
    // and every parameter value.
    bool GetState(std::vector<std::uint8_t>& state) override;
    bool SetState(const std::vector<std::uint8_t>& state) override;
    bool HasEditor() const override;
    bool EditorSize(int& width, int& height) override;
    bool OpenEditor(unsigned long parentWindow) override;
    void IdleEditor() override;
    void CloseEditor() override;

    CVstDlg* m_pEditor = nullptr;

private:
    using EntryProc = AEffect* (*)(audioMasterCallback);

    VstIntPtr Dispatch(VstInt32 opcode, VstIntPtr value = 0, void* ptr = nullptr, float opt = 0.0f,
                       VstInt32 index = 0);
    std::string ReadParamText(VstInt32 opcode, int index);
    void SelectProgram(VstIntPtr index);
    void FreeBuffers();
    int CountPrograms();

    void* m_hModule = nullptr;
    AEffect* m_pEffect = nullptr;
    EntryProc m_pfnMain = nullptr;
    std::int32_t m_nBlockSize = 480;
    float m_fSampleRate = 48000.0f;
    std::int32_t m_nInputs = 0;
    std::int32_t m_nOutputs = 0;
    float** m_ppInputs = nullptr;
    float** m_ppOutputs = nullptr;
    std::int32_t m_nPrograms = 0;
    std::uint64_t m_nFaults = 0;
    std::uint64_t m_nSilenced = 0;
    std::string m_sPath;
    std::string m_sLoadError;
    bool m_bEditorOpen = false;
};
