/*
 * Host entry point: VarnelMain passes the host callback to createVarnel.
 */
#include "TeomaReverbPlugin.h"

VST_MAIN_ENTRY(VarnelMain);

AEffect* VarnelMain(audioMasterCallback audioMaster) {
    return createVarnel(audioMaster);
}
