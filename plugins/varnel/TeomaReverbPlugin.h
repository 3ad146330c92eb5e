// The effect as shipped: Varnel's identity strings on top of the reverb, and its editor.
#pragma once

#include "TeomaReverb.h"

class TeomaEditor;

class TeomaReverbPlugin : public TeomaReverb {
public:
    explicit TeomaReverbPlugin(audioMasterCallback audioMaster);
    ~TeomaReverbPlugin() override;

    // Stores the value as the reverb does, then hands index and value to the editor, which
    // also relies on receiving its control tags 100..103 this way.
    void setParameter(VstInt32 index, float value) override;
    bool getEffectName(char* name) override;
    bool getProductString(char* text) override;
    VstInt32 getVendorVersion() override { return 1000; }

    // Null only when the editor could not be created; the entry then gives up.
    TeomaEditor* teomaEditor() const { return teomaEditor_; }

private:
    TeomaEditor* teomaEditor_ = nullptr; // owned through the base's editor
};

// The entry point's work: null when the host does not answer the version query or the
// effect or its editor cannot be created.
AEffect* createVarnel(audioMasterCallback audioMaster);
