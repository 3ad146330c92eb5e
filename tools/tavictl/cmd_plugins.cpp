#include "Args.h"
#include "PluginScan.h"
#include "commands.h"

#include <cstdio>
#include <sys/stat.h>

int RunPluginsCommand(int argc, char** argv) {
    std::string folder = argc > 1 ? argv[1] : "Plugins/";
    if (argc > 2) {
        args::Error("plugins takes at most one folder");
        return 2;
    }
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        args::Error("no such folder: " + folder);
        return 1;
    }
    int found = 0, failed = 0;
    pluginscan::ScanFolder(folder, [&](const std::string& path) {
        std::string why;
        auto info = pluginscan::ReadPlugin(path, &why);
        if (!info) {
            std::printf("%s\n  (does not load as a VST 2 effect: %s)\n", path.c_str(), why.c_str());
            ++failed;
            return;
        }
        ++found;
        std::printf("%s  [%s]\n", info->name.c_str(), path.c_str());
        for (std::size_t j = 0; j < info->programs.size(); ++j)
            std::printf("  %3zu  %s\n", j, info->programs[j].c_str());
        if (info->programs.empty()) std::printf("  (no programs)\n");
    });
    std::printf("%d plug-in%s", found, found == 1 ? "" : "s");
    if (failed) std::printf(", %d file%s skipped", failed, failed == 1 ? "" : "s");
    std::printf("\n");
    return 0;
}
