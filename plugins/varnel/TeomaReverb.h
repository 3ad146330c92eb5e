// Varnel's effect: five automatable parameters, a bank of 24 built-in programs and the
// double-precision reverb network they drive.
#pragma once

#include "TeomaNetwork.h"
#include "teoma_parameters.h"
#include "TeomaProgram.h"

#include <audioeffect.h>

#include <memory>

class TeomaReverb : public AudioEffectX {
public:
    // Unique ID "19me".
    static constexpr VstInt32 kUniqueId = VstFourCC('1', '9', 'm', 'e');
    // Sample rates outside this range are ignored; the delay memory grows with the rate.
    static constexpr double kMinSampleRate = 8000.0;
    static constexpr double kMaxSampleRate = 768000.0;

    explicit TeomaReverb(audioMasterCallback audioMaster);
    ~TeomaReverb() override;

    void setParameter(VstInt32 index, float value) override;
    float getParameter(VstInt32 index) override;
    void process(float** inputs, float** outputs, VstInt32 sampleFrames) override;
    void processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames) override;
    void setProgram(VstInt32 program) override;
    void setProgramName(char* name) override;
    void getProgramName(char* name) override;
    void getParameterLabel(VstInt32 index, char* label) override;
    void getParameterDisplay(VstInt32 index, char* text) override;
    void getParameterName(VstInt32 index, char* text) override;
    void setSampleRate(float sampleRate) override;
    void resume() override;
    bool getProgramNameIndexed(VstInt32 category, VstInt32 index, char* text) override;
    VstInt32 getPlugCategory() override { return 1; } // effect
    bool getVendorString(char* text) override;

    // The stored program record, or null outside the bank (or without one).
    const TeomaProgram* program(VstInt32 index) const;
    const TeomaNetwork& network() const { return network_; }

protected:
    TeomaNetwork network_;

private:
    std::unique_ptr<TeomaProgram[]> bank_;
    float values_[teoma::kNumParameters] = {};
    double fs_ = 44100.0;
};
