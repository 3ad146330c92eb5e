#include "args.h"
#include "commands.h"
#include "places.h"
#include "plugin_scan.h"

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

int RunPluginsCommand(int argc, char** argv) {
    if (argc > 2) {
        args::Error("plugins takes at most one folder");
        return 2;
    }
    // Without a folder: Plugins/ of a portable Tavi, or every folder an installed Tavi scans
    // (those that exist).
    const places::Places where = places::Current();
    std::vector<std::string> folders;
    if (argc > 1)
        folders.push_back(argv[1]);
    else if (where.portable)
        folders.push_back(where.pluginFolders.front());
    else
        folders = where.pluginFolders;
    int found = 0, failed = 0, scanned = 0;
    for (const std::string& folder : folders) {
        struct stat st {};
        if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            if (argc > 1 || where.portable) {
                args::Error("no such folder: " + folder);
                return 1;
            }
            continue;
        }
        ++scanned;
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
    }
    std::printf("%d plug-in%s", found, found == 1 ? "" : "s");
    if (failed) std::printf(", %d file%s skipped", failed, failed == 1 ? "" : "s");
    if (scanned == 0) std::printf(" (none of the plug-in folders exists)");
    std::printf("\n");
    return 0;
}
