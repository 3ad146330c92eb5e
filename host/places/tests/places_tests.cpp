// Portable or installed, and where each mode keeps settings, plug-ins, skins and the helper.
#include "places.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using Folders = std::vector<std::string>;

// Each case lists the program's folder, the environment values and the folders that exist, along
// with everything Decide is expected to give. A Plugins folder inside the program's folder, or
// inside its parent, means portable mode with relative paths. Otherwise the program counts as
// installed, with paths under the parent of the program's folder and under the home folder.
TEST(Places, DecideByWhereTheProgramIs) {
    struct Case {
        const char* name;
        std::string programDir, xdg, lxvst;
        // Only these paths make isDirectory answer true; every other path reads as absent.
        std::set<std::string> folders; // what exists
        bool portable;
        std::string config, userPlugins, skins, helper, shippedPresets;
        // The expected search order for an installed program is: the package's own lib/lxvst, then
        // the home .lxvst, then the system folders not already listed, then each non-empty entry
        // of the colon-separated lxvst value. So "/a::/b:" adds "/a" and "/b".
        Folders plugins;
    } cases[] = {
        {"build tree: bin/ beside Plugins/", "/src/build/bin", "", "", {"/src/build/Plugins"}, true,
         "Config.ini", "Plugins", "Skins", "/src/build/bin", "/src/build/share/tavi/presets", {"Plugins/"}},
        {"unpacked folder: Plugins/ beside the program", "/opt/tavi", "/x", "/extra", {"/opt/tavi/Plugins"}, true,
         "Config.ini", "Plugins", "Skins", "/opt/tavi", "/opt/tavi/share/tavi/presets", {"Plugins/", "/extra"}},
        {"installed in /usr: the package's plug-in folder listed once", "/usr/bin", "/home/ann/.cfg", "", {}, false,
         "/home/ann/.cfg/tavi/Config.ini", "/home/ann/.lxvst", "/usr/share/tavi/Skins", "/usr/libexec/tavi",
         "/usr/share/tavi/presets",
         {"/usr/lib/lxvst", "/home/ann/.lxvst", "/usr/local/lib/lxvst"}},
        {"unpacked package: everything relative to the program", "/tmp/root/usr/bin", "", "/a::/b:", {}, false,
         "/home/ann/.config/tavi/Config.ini", "/home/ann/.lxvst", "/tmp/root/usr/share/tavi/Skins",
         "/tmp/root/usr/libexec/tavi", "/tmp/root/usr/share/tavi/presets",
         {"/tmp/root/usr/lib/lxvst", "/home/ann/.lxvst", "/usr/local/lib/lxvst", "/usr/lib/lxvst", "/a", "/b"}},
        {"a relative XDG_CONFIG_HOME is ignored", "/usr/local/bin", "cfg", "", {}, false,
         "/home/ann/.config/tavi/Config.ini", "/home/ann/.lxvst", "/usr/local/share/tavi/Skins",
         "/usr/local/libexec/tavi", "/usr/local/share/tavi/presets", {"/usr/local/lib/lxvst", "/home/ann/.lxvst", "/usr/lib/lxvst"}},
        {"Plugins/ two levels up does not count", "/src/build/bin/sub", "", "", {"/src/build/Plugins"}, false,
         "/home/ann/.config/tavi/Config.ini", "/home/ann/.lxvst", "/src/build/bin/share/tavi/Skins",
         "/src/build/bin/libexec/tavi", "/src/build/bin/share/tavi/presets",
         {"/src/build/bin/lib/lxvst", "/home/ann/.lxvst", "/usr/local/lib/lxvst", "/usr/lib/lxvst"}},
    };
    for (const Case& c : cases) {
        // Names the case in any failure message below.
        SCOPED_TRACE(c.name);
        places::Inputs in;
        in.programDir = c.programDir;
        in.home = "/home/ann";
        in.xdgConfigHome = c.xdg;
        in.lxvstPath = c.lxvst;
        // The lambda captures the case by reference, so the fake file system answers from this
        // case's folder set.
        in.isDirectory = [&](const std::string& path) { return c.folders.count(path) > 0; };
        const places::Places p = places::Decide(in);
        EXPECT_EQ(p.portable, c.portable);
        EXPECT_EQ(p.configFile, c.config);
        EXPECT_EQ(p.userPluginFolder, c.userPlugins);
        EXPECT_EQ(p.skinsFolder, c.skins);
        EXPECT_EQ(p.helperDir, c.helper);
        EXPECT_EQ(p.shippedPresetsFolder, c.shippedPresets);
        EXPECT_EQ(p.pluginFolders, c.plugins);
    }
}

// Expected rule: the cache folder is the XDG cache value plus the program's folder name when that
// value is absolute, otherwise it sits under home/.cache, and it is empty when neither is given.
TEST(Places, TheCacheFolderFollowsXdgInBothModes) {
    struct Case {
        std::string programDir, home, xdgCache, folder;
    } cases[] = {
        {"/usr/bin", "/home/ann", "", "/home/ann/.cache/tavi"},
        {"/usr/bin", "/home/ann", "/var/c", "/var/c/tavi"},
        {"/usr/bin", "/home/ann", "rel", "/home/ann/.cache/tavi"}, // relative: ignored
        {"/opt/tavi", "/home/ann", "", "/home/ann/.cache/tavi"},   // portable too
        {"/usr/bin", "", "", ""},                                  // nowhere to keep one
    };
    for (const Case& c : cases) {
        places::Inputs in;
        in.programDir = c.programDir;
        in.home = c.home;
        in.xdgCacheHome = c.xdgCache;
        // Only /opt/tavi has a Plugins folder, so that case runs portable and the others run
        // installed.
        in.isDirectory = [](const std::string& path) { return path == "/opt/tavi/Plugins"; };
        // These cases carry no name, so the message streams the inputs.
        EXPECT_EQ(places::Decide(in).cacheFolder, c.folder) << c.programDir << " " << c.home << " " << c.xdgCache;
    }
}

} // namespace
