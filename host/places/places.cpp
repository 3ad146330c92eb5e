/*
 * Works out where Tavi's config, plug-in folders, skins, helpers, presets and cache live.
 * Environment reads the running process into Inputs: the executable's folder, HOME, the XDG
 * variables, LXVST_PATH and a stat-based directory test. Decide depends only on those Inputs, so
 * callers can pass their own isDirectory. Current chains the two on every call. Portable mode is
 * chosen when Plugins sits beside the program or in its parent folder. Otherwise installed paths
 * hang off the prefix, which is the program folder's parent.
 */
#include "places.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace places {
namespace {

// Relative to the installation prefix; the build passes what CMake's install rules use.
#ifndef TAVI_INSTALL_LXVSTDIR
#define TAVI_INSTALL_LXVSTDIR "lib/lxvst"
#endif
#ifndef TAVI_INSTALL_SKINSDIR
#define TAVI_INSTALL_SKINSDIR "share/tavi/Skins"
#endif
#ifndef TAVI_INSTALL_PRESETSDIR
#define TAVI_INSTALL_PRESETSDIR "share/tavi/presets"
#endif
#ifndef TAVI_INSTALL_HELPERDIR
#define TAVI_INSTALL_HELPERDIR "libexec/tavi"
#endif

// "/usr/bin" gives "/usr", "/x" gives "/", and a name with no slash gives ".".
std::string Parent(const std::string& dir) {
    const auto slash = dir.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return dir.substr(0, slash);
}

// An empty dir yields the bare name, so the result is relative; a trailing slash is not doubled.
std::string Join(const std::string& dir, const std::string& name) {
    if (dir.empty() || dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

std::vector<std::string> SplitPath(const std::string& list) {
    std::vector<std::string> folders;
    std::string::size_type start = 0;
    // The <= lets the segment after the last colon be read; empty segments are dropped, so "a::b:"
    // gives {"a","b"} and "" gives nothing.
    while (start <= list.size()) {
        auto end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        if (end > start) folders.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return folders;
}

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

} // namespace

Places Decide(const Inputs& in) {
    Places p;
    // The XDG base directory rules: a relative $XDG_..._HOME is ignored.
    const std::string cache = !in.xdgCacheHome.empty() && in.xdgCacheHome[0] == '/' ? in.xdgCacheHome
                              : in.home.empty()                                      ? std::string()
                                                                                     : Join(in.home, ".cache");
    // With no absolute XDG_CACHE_HOME and no home, cacheFolder stays empty.
    if (!cache.empty()) p.cacheFolder = Join(cache, "tavi");
    const std::string prefix = Parent(in.programDir);
    p.portable = in.isDirectory(Join(in.programDir, "Plugins")) || in.isDirectory(Join(prefix, "Plugins"));
    if (p.portable) {
        p.configFile = "Config.ini";
        // These relative paths resolve against the working directory, not the program's folder.
        p.pluginFolders.push_back("Plugins/");
        p.userPluginFolder = "Plugins";
        p.skinsFolder = "Skins";
        p.helperDir = in.programDir;
        // The build lays them out beside Plugins/ as the package does under its prefix.
        const bool besideProgram = in.isDirectory(Join(in.programDir, "Plugins"));
        // For a build tree such as "/src/build/bin" with Plugins in "/src/build", the presets come
        // from "/src/build/share/tavi/presets".
        p.shippedPresetsFolder = Join(besideProgram ? in.programDir : prefix, TAVI_INSTALL_PRESETSDIR);
        // LXVST_PATH folders come after Plugins/ and are not checked for duplicates.
        for (auto& folder : SplitPath(in.lxvstPath)) p.pluginFolders.push_back(folder);
        return p;
    }
    // An empty home makes this the relative ".config".
    const std::string config =
        !in.xdgConfigHome.empty() && in.xdgConfigHome[0] == '/' ? in.xdgConfigHome : Join(in.home, ".config");
    p.configFile = Join(Join(config, "tavi"), "Config.ini");
    p.userPluginFolder = Join(in.home, ".lxvst");
    // Installed in /usr, the package's folder is also the system's: listed once.
    for (const std::string& folder : {Join(prefix, TAVI_INSTALL_LXVSTDIR), p.userPluginFolder,
                                      std::string("/usr/local/lib/lxvst"), std::string("/usr/lib/lxvst")})
        if (std::find(p.pluginFolders.begin(), p.pluginFolders.end(), folder) == p.pluginFolders.end())
            p.pluginFolders.push_back(folder);
    // Appended after the deduplicated defaults, so a folder in LXVST_PATH can appear twice.
    for (auto& folder : SplitPath(in.lxvstPath)) p.pluginFolders.push_back(folder);
    p.skinsFolder = Join(prefix, TAVI_INSTALL_SKINSDIR);
    p.helperDir = Join(prefix, TAVI_INSTALL_HELPERDIR);
    p.shippedPresetsFolder = Join(prefix, TAVI_INSTALL_PRESETSDIR);
    return p;
}

Inputs Environment() {
    Inputs in;
    char exe[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    // readlink doesn't null-terminate, so n bounds the string; on failure programDir becomes ".".
    in.programDir = n > 0 ? Parent(std::string(exe, static_cast<std::size_t>(n))) : ".";
    in.home = Env("HOME");
    if (in.home.empty())
        if (const passwd* user = getpwuid(getuid())) in.home = user->pw_dir ? user->pw_dir : "";
    in.xdgConfigHome = Env("XDG_CONFIG_HOME");
    in.xdgCacheHome = Env("XDG_CACHE_HOME");
    in.lxvstPath = Env("LXVST_PATH");
    in.isDirectory = [](const std::string& path) {
        struct stat st {};
        // stat follows symlinks, so a link to a folder counts as a directory.
        return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    };
    return in;
}

Places Current() {
    return Decide(Environment());
}

} // namespace places
