#include "Args.h"
#include "CLv2Host.h"
#include "Lv2World.h"
#include "PluginScan.h"
#include "commands.h"

#include <cstdio>
#include <set>
#include <sys/stat.h>

namespace {

// One LV2 plug-in: its presets, or why it is refused. Read from its description alone; it is
// not instantiated.
void ListLv2(const LilvPlugin* plugin, int& found, int& refused) {
    const std::string uri = lv2world::Text(lilv_plugin_get_uri(plugin));
    LilvNode* name = lilv_plugin_get_name(plugin);
    const std::string display = name ? lv2world::Text(name) : uri;
    lilv_node_free(name);
    const std::string refusal = CLv2Host::Refusal(plugin);
    if (!refusal.empty()) {
        std::printf("%s  [%s]\n  (refused: %s)\n", display.c_str(), uri.c_str(), refusal.c_str());
        ++refused;
        return;
    }
    ++found;
    std::printf("%s  [%s]\n", display.c_str(), uri.c_str());
    const auto presets = CLv2Host::Presets(plugin);
    for (std::size_t j = 0; j < presets.size(); ++j) std::printf("  %3zu  %s\n", j, presets[j].first.c_str());
    if (presets.empty()) std::printf("  (no presets)\n");
}

} // namespace

int RunPluginsCommand(int argc, char** argv) {
    std::string folder = "Plugins/";
    bool installed = false, folderGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--lv2") {
            installed = true;
        } else if (!folderGiven && (arg.empty() || arg[0] != '-')) {
            folder = arg;
            folderGiven = true;
        } else {
            args::Error("plugins takes at most one folder and --lv2");
            return 2;
        }
    }
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        args::Error("no such folder: " + folder);
        return 1;
    }
    int found = 0, failed = 0, refused = 0;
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

    // LV2: the bundles in the folder, and with --lv2 every installed one (LV2_PATH or the
    // standard folders).
    lv2world::AddPluginFolder(folder);
    std::set<std::string> listed;
    const LilvPlugins* all = lilv_world_get_all_plugins(lv2world::World());
    const std::string root = lv2world::CanonicalPath(folder);
    LILV_FOREACH (plugins, i, all) {
        const LilvPlugin* plugin = lilv_plugins_get(all, i);
        const std::string bundle = lv2world::FolderOfUri(lilv_plugin_get_bundle_uri(plugin));
        const bool inFolder = !root.empty() && bundle.compare(0, root.size() + 1, root + "/") == 0;
        if (inFolder || installed) ListLv2(plugin, found, refused);
    }

    std::printf("%d plug-in%s", found, found == 1 ? "" : "s");
    if (failed) std::printf(", %d file%s skipped", failed, failed == 1 ? "" : "s");
    if (refused) std::printf(", %d LV2 plug-in%s refused", refused, refused == 1 ? "" : "s");
    std::printf("\n");
    return 0;
}
