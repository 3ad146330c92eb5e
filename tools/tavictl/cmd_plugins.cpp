#include "args.h"
#include "commands.h"
#include "lv2_catalog.h"
#include "places.h"
#include "plugin_probe.h"
#include "plugin_scan.h"

#include <cstdio>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// One LV2 plug-in: its presets, or why it is refused. Read from its description alone; it is
// not instantiated.
void PrintLv2(const lv2catalog::Entry& entry, int& found, int& refused) {
    std::printf("%s  [%s]\n", entry.name.c_str(), entry.uri.c_str());
    if (!entry.refusal.empty()) {
        std::printf("  (refused: %s)\n", entry.refusal.c_str());
        ++refused;
        return;
    }
    ++found;
    for (std::size_t j = 0; j < entry.presets.size(); ++j)
        std::printf("  %3zu  %s\n", j, entry.presets[j].c_str());
    if (entry.presets.empty()) std::printf("  (no presets)\n");
}

// This process's resident size, as the kernel counts it; -1 when unknown.
long ResidentKiB() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmRSS: %ld", &kib) == 1) break;
    std::fclose(status);
    return kib;
}

} // namespace

int RunPluginsCommand(int argc, char** argv) {
    std::string folderArg;
    bool installed = false, folderGiven = false, memory = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--lv2") {
            installed = true;
        } else if (arg == "--memory") {
            memory = true;
        } else if (!folderGiven && (arg.empty() || arg[0] != '-')) {
            folderArg = arg;
            folderGiven = true;
        } else {
            args::Error("plugins takes at most one folder, --lv2 and --memory");
            return 2;
        }
    }
    // Without a folder: Plugins/ of a portable Tavi, or every folder an installed Tavi scans
    // (those that exist).
    const places::Places where = places::Current();
    std::vector<std::string> folders;
    if (folderGiven)
        folders.push_back(folderArg);
    else if (where.portable)
        folders.push_back(where.pluginFolders.front());
    else
        folders = where.pluginFolders;
    std::vector<std::string> paths, scannedFolders;
    for (const std::string& folder : folders) {
        struct stat st {};
        if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            if (folderGiven || where.portable) {
                args::Error("no such folder: " + folder);
                return 1;
            }
            continue;
        }
        scannedFolders.push_back(folder);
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

    int found = 0, failed = 0, refused = 0;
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

    // LV2: the bundles in the folders, and with --lv2 every installed one (LV2_PATH or the
    // standard folders), kept between runs as Tavi keeps them.
    const auto entries =
        installed
            ? lv2catalog::List(scannedFolders,
                               where.cacheFolder.empty() ? std::string() : where.cacheFolder + "/lv2-catalog")
            : lv2catalog::ListFolders(scannedFolders);
    for (const auto& entry : entries) PrintLv2(entry, found, refused);

    std::printf("%d plug-in%s", found, found == 1 ? "" : "s");
    if (failed) std::printf(", %d file%s skipped", failed, failed == 1 ? "" : "s");
    if (refused) std::printf(", %d LV2 plug-in%s refused", refused, refused == 1 ? "" : "s");
    if (scannedFolders.empty() && !installed) std::printf(" (none of the plug-in folders exists)");
    std::printf("\n");
    if (memory) std::printf("resident after the listing: %ld KiB\n", ResidentKiB());
    return 0;
}
