// tavictl: Tavi's command-line front end (plug-in listings, offline rendering, benchmarks).
#include "plugin_choice.h"
#include "commands.h"

#include <cstdio>
#include <cstring>

namespace {

// One entry of the dispatch table: name is matched exactly against the first argument, run gets
// the arguments from the command's name on, and usage is printed both in the full listing and
// alone for the command's --help.
struct Command {
    const char* name;
    int (*run)(int, char**);
    const char* usage;
};

// Usage lists the commands in this order and main takes the first entry whose name matches. Only
// the usage texts holding "PLUGIN" (render, bench, stream) bring kPluginHelp into their own
// --help, because strstr is case-sensitive and "plugins" does not match.
const Command kCommands[] = {
    {"plugins", RunPluginsCommand,
     "plugins [DIR] [--lv2] [--memory]   list the plug-ins in DIR (default Plugins/, installed: the folders Tavi scans);\n"
     "                                           --lv2: and every installed LV2 plug-in; --memory: then the\n"
     "                                           process's resident size"},
    {"render", RunRenderCommand,
     "render --plugin PLUGIN [--program N|NAME] [--state FILE] [--plugin PLUGIN ...] [--block FRAMES] [--volume PCT]\n"
     "         [--tail SECONDS] IN.wav OUT.wav  run a 48 kHz WAV file through a plug-in, or several in order;\n"
     "                                           --preset NAME|FILE instead of --plugin: a voice preset's chain\n"
     "                                           and volume"},
    {"presets", RunPresetsCommand,
     "presets                            list the voice presets: the user's, then the shipped ones (marked)"},
    {"devices", RunDevicesCommand,
     "devices [--render|--capture] [--paths]  list audio devices with their formats (TAVI_TRACE=N traces)"},
    {"bench", RunBenchCommand,
     "bench --plugin PLUGIN [--program N|NAME] [--state FILE] [--plugin PLUGIN ...] [--chain] [--paced]\n"
     "         [--seconds S] [--block FRAMES] [--silence]\n"
     "                                           compare plug-in throughput on the same input; --chain: the\n"
     "                                           plug-ins in order as one chain, in this process and each\n"
     "                                           in a process of its own, with the added cost per block;\n"
     "                                           --paced: one block per block period, as a live stream"},
    {"stream", RunStreamCommand,
     "stream [--input NAME] [--output NAME] [--plugin PLUGIN [--program N|NAME] [--state FILE] ... | --preset NAME|FILE]\n"
     "         [--buffer BYTES] [--volume PCT] [--seconds S] [--latency] [--virtual-mic] [--mute-output]\n"
     "         [--splice-every MS PLUGIN]\n"
     "                                           stream from the input device through the effects to the output;\n"
     "                                           --splice-every: add PLUGIN at the chain's end every MS ms, remove\n"
     "                                           it the next time, and report the blocks' time around each change"},
};

// Appended to the full usage and to the --help of each command whose usage names PLUGIN.
const char* const kPluginHelp =
    "\nPLUGIN is a VST 2 file (Plugins/Kessa.so), an LV2 plug-in's URI, an LV2 bundle folder, or a URI,\n"
    "a space and the folder of a bundle outside the searched folders ('urn:x:y /home/me/y.lv2').\n"
    "--plugin may be repeated: the plug-ins run in that order, as a chain. --program and --state apply\n"
    "to the --plugin before them; --state FILE restores the plug-in's saved state (its GetState bytes).\n"
    "--preset takes a stored preset's name or a preset file (a path when it holds '/' or the file exists);\n"
    "its plug-ins are found by name in the folders Tavi scans, one not installed is left out and named.\n"
    "Every command answers --help; tavictl --version prints the version.\n";

// Goes to stdout when help is asked for (status 0) and to stderr after a wrong call (status 2).
void Usage(FILE* out) {
    std::fprintf(out, "usage: tavictl [--in-process] COMMAND [OPTIONS]\n\n"
                      "Plug-ins run in a process of their own, so a crash or hang costs only their effect;\n"
                      "--in-process runs them in tavictl's process instead.\n\ncommands:\n");
    for (const auto& c : kCommands) std::fprintf(out, "  %s\n", c.usage);
    std::fputs(kPluginHelp, out);
}

// Looks from index 1, so the command's own name never matches. Matches are exact and may be
// anywhere after the command, including where an option's value would stand.
bool Asks(int argc, char** argv, const char* what, const char* shortForm = nullptr) {
    for (int i = 1; i < argc; ++i)
        if (!std::strcmp(argv[i], what) || (shortForm && !std::strcmp(argv[i], shortForm))) return true;
    return false;
}

} // namespace

int main(int argc, char** argv) {
    // Before the command: plug-ins in this process instead of a host process of their own.
    if (argc > 1 && !std::strcmp(argv[1], "--in-process")) {
        SetPluginsInProcess(true);
        --argc;
        ++argv;
    }
    // No command at all, also "tavictl --in-process" alone, is a usage error.
    if (argc < 2) {
        Usage(stderr);
        return 2;
    }
    if (!std::strcmp(argv[1], "help") || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
        Usage(stdout);
        return 0;
    }
    if (!std::strcmp(argv[1], "--version")) {
        std::printf("tavictl %s\n", TAVI_VERSION);
        return 0;
    }
    for (const auto& c : kCommands) {
        if (std::strcmp(argv[1], c.name)) continue;
        // A command's --help and --version are answered here, so its run function never sees them.
        if (Asks(argc - 1, argv + 1, "--help", "-h")) {
            std::printf("usage: tavictl %s\n", c.usage);
            if (std::strstr(c.usage, "PLUGIN")) std::fputs(kPluginHelp, stdout);
            return 0;
        }
        if (Asks(argc - 1, argv + 1, "--version")) {
            std::printf("tavictl %s\n", TAVI_VERSION);
            return 0;
        }
        // The command's own exit status becomes tavictl's.
        return c.run(argc - 1, argv + 1);
    }
    // An unknown command exits with the same status 2 as a missing one.
    std::fprintf(stderr, "tavictl: unknown command '%s'\n", argv[1]);
    Usage(stderr);
    return 2;
}
