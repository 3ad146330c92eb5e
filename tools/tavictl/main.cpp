// tavictl: Tavi's command-line front end (plug-in listings, offline rendering, benchmarks).
#include "plugin_choice.h"
#include "commands.h"

#include <cstdio>
#include <cstring>

namespace {

struct Command {
    const char* name;
    int (*run)(int, char**);
    const char* usage;
};

const Command kCommands[] = {
    {"plugins", RunPluginsCommand,
     "plugins [DIR] [--lv2]              list the plug-ins in DIR (default Plugins/, installed: the folders Tavi scans);\n"
     "                                           --lv2: and every installed LV2 plug-in"},
    {"render", RunRenderCommand,
     "render --plugin PATH [--program N|NAME] [--block FRAMES] [--volume PCT] [--tail SECONDS] IN.wav "
     "OUT.wav\n"
     "                                           run a 48 kHz WAV file through a plug-in"},
    {"devices", RunDevicesCommand,
     "devices [--render|--capture] [--paths]  list audio devices with their formats (TAVI_TRACE=N traces)"},
    {"bench", RunBenchCommand,
     "bench --plugin PATH [--program N|NAME] [--plugin PATH ...] [--seconds S] [--block FRAMES] [--silence]\n"
     "                                           compare plug-in throughput on the same input"},
    {"stream", RunStreamCommand,
     "stream [--input NAME] [--output NAME] [--plugin PATH [--program N|NAME]] [--buffer BYTES] [--volume "
     "PCT]\n"
     "         [--seconds S] [--latency]    stream from the input device through the effect to the output"},
};

void Usage(FILE* out) {
    std::fprintf(out, "usage: tavictl [--in-process] COMMAND [OPTIONS]\n\n"
                      "Plug-ins run in a process of their own, so a crash or hang costs only their effect;\n"
                      "--in-process runs them in tavictl's process instead.\n\ncommands:\n");
    for (const auto& c : kCommands) std::fprintf(out, "  %s\n", c.usage);
}

} // namespace

int main(int argc, char** argv) {
    // Before the command: plug-ins in this process instead of a host process of their own.
    if (argc > 1 && !std::strcmp(argv[1], "--in-process")) {
        SetPluginsInProcess(true);
        --argc;
        ++argv;
    }
    if (argc < 2) {
        Usage(stderr);
        return 2;
    }
    if (!std::strcmp(argv[1], "help") || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
        Usage(stdout);
        return 0;
    }
    for (const auto& c : kCommands)
        if (!std::strcmp(argv[1], c.name)) return c.run(argc - 1, argv + 1);
    std::fprintf(stderr, "tavictl: unknown command '%s'\n", argv[1]);
    Usage(stderr);
    return 2;
}
