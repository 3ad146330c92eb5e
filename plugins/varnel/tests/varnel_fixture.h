// A Varnel effect created through its entry, driven through its VST 2 record as a host would.
#pragma once

#include "TeomaReverbPlugin.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// createVarnel needs a nonzero answer to the version query; every other request gets 0.
inline VstIntPtr answeringHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    return opcode == audioMasterVersion ? 2400 : 0;
}

// Creates the effect through its entry and keeps both the AEffect record and the TeomaReverb
// behind its object pointer.
class VarnelTest : public testing::Test {
protected:
    void SetUp() override {
        record = createVarnel(answeringHost);
        ASSERT_NE(record, nullptr);
        // Cast to the exact type object holds first, then down to TeomaReverb.
        effect = static_cast<TeomaReverb*>(static_cast<AudioEffect*>(record->object));
    }
    void TearDown() override {
        if (record) dispatch(effClose);
    }

    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                       float opt = 0.0f) {
        // opt is passed through because effSetSampleRate carries the rate there.
        return record->dispatcher(record, opcode, index, value, ptr, opt);
    }
    std::string text(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0) {
        // The buffer is zeroed, so an opcode that writes nothing yields an empty string.
        char buffer[512] = {};
        dispatch(opcode, index, value, buffer);
        return buffer;
    }
    void setRate(float fs) { dispatch(effSetSampleRate, 0, 0, nullptr, fs); }

    // Runs frames of stereo through processReplacing (or process, onto what out holds).
    void run(std::vector<float>& inL, std::vector<float>& inR, std::vector<float>& outL,
             std::vector<float>& outR, bool adding = false) {
        float* in[] = {inL.data(), inR.data()};
        float* out[] = {outL.data(), outR.data()};
        // The frame count comes from inL alone, so inR, outL and outR must each hold at least that
        // many samples.
        const auto frames = static_cast<VstInt32>(inL.size());
        if (adding)
            record->process(record, in, out, frames);
        else
            record->processReplacing(record, in, out, frames);
    }

    AEffect* record = nullptr;
    TeomaReverb* effect = nullptr;
};
