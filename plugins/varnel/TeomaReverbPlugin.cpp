#include "TeomaReverbPlugin.h"

#include <cstring>
#include <new>

TeomaReverbPlugin::TeomaReverbPlugin(audioMasterCallback audioMaster) : TeomaReverb(audioMaster) {}

TeomaReverbPlugin::~TeomaReverbPlugin() = default;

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
        auto* effect = new (std::nothrow) TeomaReverbPlugin(audioMaster);
        return effect ? effect->getAeffect() : nullptr;
    } catch (...) {
        return nullptr; // nothing may unwind into the host
    }
}
