// The library's one export.
#include "parametriceq.h"

VST_MAIN_ENTRY(KessaMain);

AEffect* KessaMain(audioMasterCallback audioMaster) {
    return kessa::CreateEffect(audioMaster);
}
