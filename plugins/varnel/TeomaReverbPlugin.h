// The effect as shipped: Varnel's identity strings on top of the reverb.
#pragma once

#include "TeomaReverb.h"

class TeomaReverbPlugin : public TeomaReverb {
public:
    explicit TeomaReverbPlugin(audioMasterCallback audioMaster);
    ~TeomaReverbPlugin() override;

    bool getEffectName(char* name) override;
    bool getProductString(char* text) override;
    VstInt32 getVendorVersion() override { return 1000; }
};

// The entry point's work: null when the host does not answer the version query or the
// effect cannot be created.
AEffect* createVarnel(audioMasterCallback audioMaster);
