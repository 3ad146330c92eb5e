#include "args.h"
#include "plugin_probe.h"
#include "commands.h"
#include "places.h"
#include "plugin_scan.h"

#include <cstdio>
#include <cstdio>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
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
    std::vector<std::string> paths;
    int scanned = 0;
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
        pluginscan::ScanFolder(folder, [&](const std::string& path) { paths.push_back(path); });
    }
    // Plug-ins are loaded only in the probe's child processes, as Tavi loads them: a plug-in
    // that crashes, exits or prints while loading costs its own line, never the listing.
    const std::string helper = probe::HelperPath();
    if (access(helper.c_str(), X_OK) != 0) {
        args::Error("the plug-in probe helper " + helper + " is missing (it belongs beside tavictl)");
        return 1;
    }
    std::map<std::string, std::string> why;
    probe::ProbeOptions options;
    options.failed = [&](const std::string& path, const std::string& reason) { why[path] = reason; };
    const auto results = probe::ProbeFiles(paths, options);

    int found = 0, failed = 0;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const auto& result = results[i];
        if (!result) {
            auto reason = why.find(paths[i]);
            std::string text = reason == why.end() ? "it does not load as a VST 2 effect" : reason->second;
            if (text.rfind("it ", 0) == 0) text.erase(0, 3); // "(crashed while loading ...)"
            std::printf("%s\n  (%s)\n", paths[i].c_str(), text.c_str());
            ++failed;
            continue;
        }
        ++found;
        std::printf("%s  [%s]\n", pluginscan::PluginName(paths[i]).c_str(), paths[i].c_str());
        for (std::size_t j = 0; j < result->programs.size(); ++j)
            std::printf("  %3zu  %s\n", j, result->programs[j].c_str());
        if (result->programs.empty()) std::printf("  (no programs)\n");
    }
    std::printf("%d plug-in%s", found, found == 1 ? "" : "s");
    if (failed) std::printf(", %d file%s skipped", failed, failed == 1 ? "" : "s");
    if (scanned == 0) std::printf(" (none of the plug-in folders exists)");
    std::printf("\n");
    return 0;
}
