// The library's one export.
#include "AParametricEQEditor.h"

VST_MAIN_ENTRY(KessaMain);

AEffect* KessaMain(audioMasterCallback audioMaster) {
    return kessa::CreateEffectWithEditor(audioMaster);
}
