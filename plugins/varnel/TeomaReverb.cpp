#include "TeomaReverb.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

using namespace teoma;

TeomaReverb::TeomaReverb(audioMasterCallback audioMaster)
    : AudioEffectX(audioMaster, kNumPrograms, kNumParameters) {
    AudioEffect::setSampleRate(static_cast<float>(fs_));
    bank_.reset(new (std::nothrow) TeomaProgram[kNumPrograms]);
    if (bank_) fillPresetBank(bank_.get(), fs_);

    // Preset 0's physical values, in case the bank could not be had.
    values_[kMix] = 0.5f;
    values_[kPredelay] = static_cast<float>(normalisedValue(kPredelay, 33.0, fs_));
    values_[kDecay] = static_cast<float>(normalisedValue(kDecay, 1200.0, fs_));
    values_[kLpCut] = static_cast<float>(normalisedValue(kLpCut, 10000.0, fs_));
    values_[kLevel] = static_cast<float>(normalisedValue(kLevel, 0.0, fs_));

    // Memory for the base rate from the start, so a host that processes before telling the
    // rate gets a working reverb rather than reads from nowhere.
    network_.setSampleRate(fs_);
    if (bank_)
        setProgram(0);
    else
        setParameter(kLpCut, values_[kLpCut]);

    setNumInputs(2);
    setNumOutputs(2);
    canMono();
    canProcessReplacing();
    setUniqueID(kUniqueId);
    setVersion(1);
}

TeomaReverb::~TeomaReverb() = default;

void TeomaReverb::setParameter(VstInt32 index, float value) {
    if (index >= 0 && index < kNumParameters) {
        // Hosts must send 0..1; anything else would stretch the delays past their memory.
        const float v = std::isnan(value) ? 0.0f : std::fmin(std::fmax(value, 0.0f), 1.0f);
        values_[index] = v;
        if (bank_) bank_[curProgram].value(index) = v;
    }
    network_.update({values_[kMix], values_[kPredelay], values_[kDecay], values_[kLpCut], values_[kLevel]});
    if (editor) editor->postUpdate();
}

float TeomaReverb::getParameter(VstInt32 index) {
    return index >= 0 && index < kNumParameters ? values_[index] : 0.0f;
}

void TeomaReverb::process(float** inputs, float** outputs, VstInt32 sampleFrames) {
    if (!inputs || !outputs || sampleFrames <= 0) return;
    network_.run<true>(inputs[0], inputs[1], outputs[0], outputs[1], sampleFrames);
}

void TeomaReverb::processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames) {
    if (!inputs || !outputs || sampleFrames <= 0) return;
    network_.run<false>(inputs[0], inputs[1], outputs[0], outputs[1], sampleFrames);
}

void TeomaReverb::setProgram(VstInt32 program) {
    if (!bank_ || program < 0 || program >= kNumPrograms) return;
    curProgram = program;
    const TeomaProgram& p = bank_[program];
    // Read before the calls: each one writes the current program's record again.
    const float values[kNumParameters] = {p.mix, p.predelay, p.decay, p.lpCut, p.level};
    for (VstInt32 index = 0; index < kNumParameters; ++index) setParameter(index, values[index]);
}

void TeomaReverb::setProgramName(char* name) {
    if (bank_) bank_[curProgram].setName(name);
}

void TeomaReverb::getProgramName(char* name) {
    if (!bank_) {
        name[0] = 0;
        return;
    }
    const char* stored = bank_[curProgram].name;
    // Unnamed programs are told apart by their number, counted from 1.
    if (std::strcmp(stored, "Init") == 0)
        std::snprintf(name, TeomaProgram::kNameSize, "Init %d", static_cast<int>(curProgram) + 1);
    else
        std::strcpy(name, stored);
}

void TeomaReverb::getParameterLabel(VstInt32 index, char* label) {
    if (const char* text = parameterLabel(index)) std::strcpy(label, text);
}

void TeomaReverb::getParameterDisplay(VstInt32 index, char* text) {
    if (index < 0 || index >= kNumParameters) return;
    float value = static_cast<float>(physicalValue(index, values_[index], fs_));
    // 0 dB is stored as 5/6 in single precision, a few 1e-7 dB below zero: shown as "-0.00000"
    // it would look like a cut. A display that reads zero carries no sign.
    if (value < 0.0f && value > -0.5e-5f) value = 0.0f;
    float2string(value, text);
}

void TeomaReverb::getParameterName(VstInt32 index, char* text) {
    if (const char* name = parameterName(index)) std::strcpy(text, name);
}

void TeomaReverb::setSampleRate(float sampleRate) {
    if (!(sampleRate >= kMinSampleRate && sampleRate <= kMaxSampleRate)) return;
    AudioEffect::setSampleRate(sampleRate);
    fs_ = sampleRate;
    network_.setSampleRate(fs_);
    // Recomputes the rate-dependent coefficients (the LP ceiling moves with the rate).
    setParameter(kLpCut, bank_ ? bank_[curProgram].lpCut : values_[kLpCut]);
}

void TeomaReverb::resume() {
    network_.clear();
}

bool TeomaReverb::getProgramNameIndexed(VstInt32 /*category*/, VstInt32 index, char* text) {
    const TeomaProgram* p = program(index);
    if (!p) return false;
    std::strcpy(text, p->name);
    return true;
}

bool TeomaReverb::getVendorString(char* text) {
    std::strcpy(text, "Corvel Soft");
    return true;
}

const TeomaProgram* TeomaReverb::program(VstInt32 index) const {
    if (!bank_ || index < 0 || index >= kNumPrograms) return nullptr;
    return &bank_[index];
}
