// `tavictl presets`: the user's presets, then the shipped ones, marked.
#include "CPresetStore.h"
#include "args.h"
#include "commands.h"
#include "preset_choice.h"

#include <cstdio>

int RunPresetsCommand(int argc, char** argv) {
    if (argc > 1) {
        args::Error(std::string("presets: unknown argument ") + argv[1]);
        return 2;
    }
    for (const CPresetStore::Listed& listed : OpenPresetStore().List())
        std::printf("%s%s\n", listed.name.c_str(), listed.shipped ? "  (shipped)" : "");
    return 0;
}
