/*
 * Implements the effect and editor base classes. The constructor fills the AEffect record with
 * static trampolines and a back pointer to the object. Each trampoline recovers the object from
 * the record's object field, calls the virtual operation and keeps exceptions from reaching the
 * host. AudioEffectX's dispatcher answers the 2.x opcodes and hands the rest to the base
 * dispatcher. effClose ends the object's life, and the editor, which the effect owns, runs posted
 * updates when the host sends idle calls.
 */
#include "audioeffect.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Nearest integer, halves to even: the plug-ins' rounding rule.
long RoundHalfEven(double value) {
    // floor(value + 0.5) rounds halves up; the next line pulls an exact half back to the even
    // neighbour. Example: 49150.5 gives r = 49151, r - value is exactly 0.5 and 49151 is odd, so
    // the result is 49150. For -49150.5, r = -49150 is already even and stays.
    double r = std::floor(value + 0.5);
    if (r - value == 0.5 && std::fmod(r, 2.0) != 0.0) r -= 1.0;
    return static_cast<long>(r);
}

} // namespace

// cEffect starts value-initialised, so flags, delays and the reserved fields are zero until the
// set-up helpers change them.
AudioEffect::AudioEffect(audioMasterCallback audioMaster, VstInt32 numPrograms, VstInt32 numParams)
    : audioMaster(audioMaster), numPrograms(numPrograms), numParams(numParams) {
    // The trampolines find this object again through cEffect.object, set below; the record must
    // stay inside the live object.
    cEffect.magic = kEffectMagic;
    cEffect.dispatcher = dispatchEffect;
    cEffect.process = processEffect;
    cEffect.setParameter = setParameterEffect;
    cEffect.getParameter = getParameterEffect;
    cEffect.numPrograms = numPrograms;
    cEffect.numParams = numParams;
    cEffect.numInputs = 1;
    cEffect.numOutputs = 2;
    cEffect.ioRatio = 1.0f;
    cEffect.object = this;
    // A default ID that plug-ins replace with setUniqueID.
    cEffect.uniqueID = VstFourCC('N', 'o', 'E', 'f');
    cEffect.version = 1;
    cEffect.processReplacing = processReplacingEffect;
}

AudioEffect::~AudioEffect() {
    // The effect owns its editor, so an editor handed to setEditor must be heap-allocated and must
    // not be deleted elsewhere.
    delete editor;
}

void AudioEffect::setFlag(VstInt32 flag, bool state) {
    if (state)
        cEffect.flags |= flag;
    else
        cEffect.flags &= ~flag;
}

void AudioEffect::setEditor(AEffEditor* newEditor) {
    editor = newEditor;
    setFlag(effFlagsHasEditor, newEditor != nullptr);
}

void AudioEffect::setParameterAutomated(VstInt32 index, float value) {
    setParameter(index, value);
    // The value travels in opt and the parameter number in index. Effects built without a host
    // callback, such as Thrower in the tests, skip the notice but still change locally.
    if (audioMaster) audioMaster(&cEffect, audioMasterAutomate, index, 0, nullptr, value);
}

VstInt32 AudioEffect::getMasterVersion() {
    if (!audioMaster) return 0;
    // The query passes no effect record, and the pointer-sized answer is narrowed to 32 bits.
    VstInt32 version = static_cast<VstInt32>(audioMaster(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f));
    return version;
}

VstIntPtr AudioEffect::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    switch (opcode) {
    case effOpen:
        open();
        return 0;
    case effClose:
        close();
        return 0;
    case effSetProgram:
        // Numbers outside the bank are ignored, so a host counting programs by reading names
        // back sees the last name repeat.
        if (value >= 0 && value < numPrograms) setProgram(static_cast<VstInt32>(value));
        return 0;
    case effGetProgram:
        return getProgram();
    case effSetProgramName:
        if (ptr) setProgramName(static_cast<char*>(ptr));
        return 0;
    case effGetProgramName:
        if (ptr) getProgramName(static_cast<char*>(ptr));
        return 0;
    case effGetParamLabel:
        if (ptr) getParameterLabel(index, static_cast<char*>(ptr));
        return 0;
    case effGetParamDisplay:
        if (ptr) getParameterDisplay(index, static_cast<char*>(ptr));
        return 0;
    case effGetParamName:
        if (ptr) getParameterName(index, static_cast<char*>(ptr));
        return 0;
    case effGetVu:
        // Scales the meter to 0..32767 per unit and rounds halves to even, so 0.5 gives 16383.5,
        // which becomes 16384.
        return static_cast<VstIntPtr>(RoundHalfEven(getVu() * 32767.0f));
    case effSetSampleRate:
        setSampleRate(opt);
        return 0;
    case effSetBlockSize:
        setBlockSize(static_cast<VstInt32>(value));
        return 0;
    case effMainsChanged:
        // Zero means switched off and any other value means on.
        if (value == 0)
            suspend();
        else
            resume();
        return 0;
    case effEditGetRect:
        // Without an editor or a pointer the host's rectangle pointer is left as it was.
        if (editor && ptr) return editor->getRect(static_cast<ERect**>(ptr)) ? 1 : 0;
        return 0;
    case effEditOpen:
        if (editor) return editor->open(ptr) ? 1 : 0;
        return 0;
    case effEditClose:
        if (editor) editor->close();
        return 0;
    case effEditIdle:
        if (editor) editor->idle();
        return 0;
    case effIdentify:
        return kEffectIdentify;
    case effGetChunk:
        if (!ptr) return 0;
        // A nonzero index asks for a single preset rather than the whole bank.
        return getChunk(static_cast<void**>(ptr), index != 0);
    case effSetChunk:
        return setChunk(ptr, static_cast<VstInt32>(value), index != 0);
    default:
        return 0;
    }
}

VstIntPtr AudioEffectX::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    // Only the string opcodes read text; each one first checks that it is not null, so the host
    // gets 0 instead of a crash.
    char* text = static_cast<char*>(ptr);
    switch (opcode) {
    case effCanBeAutomated:
        return canParameterBeAutomated(index) ? 1 : 0;
    case effString2Parameter:
        return text && string2parameter(index, text) ? 1 : 0;
    case effGetNumProgramCategories:
        return getNumCategories();
    case effGetProgramNameIndexed:
        // The category arrives in value and the program number in index.
        return text && getProgramNameIndexed(static_cast<VstInt32>(value), index, text) ? 1 : 0;
    case effGetPlugCategory:
        return getPlugCategory();
    case effSetBypass:
        return setBypass(value != 0) ? 1 : 0;
    case effGetEffectName:
        return text && getEffectName(text) ? 1 : 0;
    case effGetErrorText:
        return text && getErrorText(text) ? 1 : 0;
    case effGetVendorString:
        return text && getVendorString(text) ? 1 : 0;
    case effGetProductString:
        return text && getProductString(text) ? 1 : 0;
    case effGetVendorVersion:
        return getVendorVersion();
    case effCanDo:
        return text ? canDo(text) : 0;
    case effGetTailSize:
        return getGetTailSize();
    case effGetVstVersion:
        return getVstVersion();
    case effBeginSetProgram:
        return beginSetProgram() ? 1 : 0;
    case effEndSetProgram:
        return endSetProgram() ? 1 : 0;
    case effProcessVarIo:
    // These are answered 0 here so that they never reach the base dispatcher.
    case effGetParameterProperties:
    case effKeysRequired:
        return 0;
    default:
        return AudioEffect::dispatcher(opcode, index, value, ptr, opt);
    }
}

// The trampolines are the C boundary: nothing may unwind through the host.
VstIntPtr AudioEffect::dispatchEffect(AEffect* e, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                      float opt) {
    // A null record or one with no object attached gets 0 without any call.
    auto* self = e ? static_cast<AudioEffect*>(e->object) : nullptr;
    if (!self) return 0;
    VstIntPtr result = 0;
    try {
        result = self->dispatcher(opcode, index, value, ptr, opt);
    } catch (...) {
        result = 0;
    }
    // This runs even when close threw, and only after the result has been saved. From here on the
    // record, a member of the deleted object, must not be used.
    if (opcode == effClose) delete self; // the host's close ends the effect's life
    return result;
}

void AudioEffect::processEffect(AEffect* e, float** inputs, float** outputs, VstInt32 sampleFrames) {
    auto* self = static_cast<AudioEffect*>(e->object);
    try {
        // On an exception the outputs keep whatever had been added before the throw.
        self->process(inputs, outputs, sampleFrames);
    } catch (...) {
    }
}

void AudioEffect::processReplacingEffect(AEffect* e, float** inputs, float** outputs, VstInt32 sampleFrames) {
    auto* self = static_cast<AudioEffect*>(e->object);
    try {
        self->processReplacing(inputs, outputs, sampleFrames);
    } catch (...) {
        // The block gets what a host's fault guard gives it: the input, unprocessed, instead of
        // whatever the effect had half written.
        passInput(e, inputs, outputs, sampleFrames);
    }
}

void AudioEffect::passInput(AEffect* e, float** inputs, float** outputs, VstInt32 sampleFrames) {
    // Non-positive frame counts and a missing output array leave the outputs untouched.
    if (!outputs || sampleFrames <= 0) return;
    const auto bytes = sizeof(float) * static_cast<std::size_t>(sampleFrames);
    for (VstInt32 c = 0; c < e->numOutputs; ++c) {
        if (!outputs[c]) continue;
        // Output channels past the last input reuse the last input, so one input with two outputs
        // copies inputs[0] into both. With no inputs the output is silenced.
        const float* in = inputs && e->numInputs > 0 ? inputs[std::min(c, e->numInputs - 1)] : nullptr;
        if (in)
            std::memmove(outputs[c], in, bytes);
        else
            std::memset(outputs[c], 0, bytes);
    }
}

void AudioEffect::setParameterEffect(AEffect* e, VstInt32 index, float value) {
    auto* self = static_cast<AudioEffect*>(e->object);
    try {
        self->setParameter(index, value);
    } catch (...) {
    }
}

float AudioEffect::getParameterEffect(AEffect* e, VstInt32 index) {
    auto* self = static_cast<AudioEffect*>(e->object);
    try {
        return self->getParameter(index);
    } catch (...) {
        // A failed read reports 0 to the host.
        return 0.0f;
    }
}

void AudioEffect::float2string(float value, char* text) {
    // -0.0f compares equal to 0.0f, so it is printed as plain zero.
    double v = value == 0.0f ? 0.0 : value; // no "-0"
    if (std::isfinite(v)) {
        // The first precision whose text fits eight characters; rounding may carry into a new
        // integer digit (9.9999999), which the next, shorter precision absorbs.
        char buf[64];
        for (int decimals = 7; decimals >= 0; --decimals) {
            // Example: 1200 prints as "1200.0000000" at 7 decimals (12 characters) and first fits
            // at 3 decimals as "1200.000". The caller's buffer needs room for nine bytes.
            std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
            std::size_t len = std::strlen(buf);
            // At zero decimals a trailing point is added if there is room, so 1234567 gives
            // "1234567." while 12345678 stays bare.
            if (decimals == 0 && len < 8) buf[len++] = '.', buf[len] = 0;
            if (len <= 8) {
                std::memcpy(text, buf, len + 1);
                return;
            }
        }
    }
    // Reached for infinities, NaN and integer parts of nine or more characters, such as 1e9.
    std::strcpy(text, "Huge!");
}

void AEffEditor::idle() {
    // The flag is cleared before update runs, so several posts before one idle give a single
    // update. A post made during update triggers another one at the next idle. The exchange pairs
    // with the release store in postUpdate.
    if (updateFlag.exchange(false, std::memory_order_acq_rel)) {
        try {
            update();
        } catch (...) {
            updateFailed();
        }
    }
}

void AEffEditor::updateFailed() {
    std::fputs("AudioEffect Update error\n", stderr);
}
