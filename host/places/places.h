// Where Tavi keeps things. Two modes:
//  - portable: the program's folder, or the folder above it (a build tree: bin/ beside Plugins/),
//    holds Plugins/. Config.ini, Plugins/ and Skins/ are then looked up in the folder Tavi is
//    started from, as they always were; the shipped presets in share/tavi/presets beside Plugins/.
//  - installed: anything else (a package in /usr, a prefix of one's own). Settings live in the
//    user's config folder, skins and shipped presets under share/, plug-ins in the folders Linux VST 2 hosts scan;
//    nothing is ever written to the folder Tavi is started from.
// The installed folders are found relative to the program (<prefix>/bin/..), so a package
// unpacked anywhere works as it does in /usr. No Qt here: tavictl and the tests use it too.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace places {

// What the decision looks at; Environment() fills it from the running process.
struct Inputs {
    std::string programDir;    // folder of the running program (absolute)
    std::string home;          // $HOME
    std::string xdgConfigHome; // $XDG_CONFIG_HOME (ignored unless absolute)
    std::string xdgCacheHome;  // $XDG_CACHE_HOME (ignored unless absolute)
    std::string lxvstPath;     // $LXVST_PATH, colon-separated
    std::function<bool(const std::string&)> isDirectory;
};

struct Places {
    bool portable = false;
    std::string configFile;                 // Config.ini
    std::vector<std::string> pluginFolders; // scanned at start, in this order
    std::string userPluginFolder;           // what "管理插件" opens (created on demand)
    std::string skinsFolder;                // holds the .smf files
    std::string helperDir;                  // where the probe helper is, besides the program's folder
    std::string shippedPresetsFolder;       // the presets that come with Tavi (read-only)
    std::string cacheFolder;                // what can be worked out again (both modes); empty: none
};

Places Decide(const Inputs& in);

Inputs Environment();
// Decide(Environment()), worked out at each call: cheap, and it follows the environment
// (LXVST_PATH, XDG_CONFIG_HOME) as it is then.
Places Current();

} // namespace places
