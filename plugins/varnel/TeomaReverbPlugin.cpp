/*
 * Adds the editor to the reverb, passes every parameter change on to it, and supplies the name
 * strings. createVarnel builds the effect and hands its AEffect to the host.
 */
#include "TeomaReverbPlugin.h"

#include "TeomaEditor.h"

#include <cstring>
#include <memory>
#include <new>

TeomaReverbPlugin::TeomaReverbPlugin(audioMasterCallback audioMaster) : TeomaReverb(audioMaster) {
    // With nothrow, a failed allocation leaves teomaEditor_ null, and createVarnel then rejects
    // the effect.
    teomaEditor_ = new (std::nothrow) TeomaEditor(this);
    setEditor(teomaEditor_);
}

TeomaReverbPlugin::~TeomaReverbPlugin() = default;

void TeomaReverbPlugin::setParameter(VstInt32 index, float value) {
    TeomaReverb::setParameter(index, value);
    if (teomaEditor_) teomaEditor_->parameterChanged(index, value);
}

bool TeomaReverbPlugin::getEffectName(char* name) {
    std::strcpy(name, "K5T");
    return true;
}

bool TeomaReverbPlugin::getProductString(char* text) {
    std::strcpy(text, "CORVEL SOFT K5T");
    return true;
}

AEffect* createVarnel(audioMasterCallback audioMaster) {
    if (!audioMaster || audioMaster(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0) return nullptr;
    try {
        // The unique_ptr deletes the effect when the editor is missing. release passes ownership
        // to the host only on success.
        std::unique_ptr<TeomaReverbPlugin> effect(new (std::nothrow) TeomaReverbPlugin(audioMaster));
        if (!effect || !effect->teomaEditor()) return nullptr;
        return effect.release()->getAeffect();
    } catch (...) {
        return nullptr; // nothing may unwind into the host
    }
}
