/*
 * Finds effect plug-in files on disk and checks them: a name test, a file-type and size test, a
 * recursive folder walk that hands each match to a callback, and a one-off load that reads a
 * plug-in's program names. The walk remembers each folder by device and inode, so one reached
 * twice through links is entered once.
 */
#include "plugin_scan.h"

#include "CVstHost.h"

#include <dirent.h>
#include <set>
#include <sys/stat.h>
#include <utility>

namespace pluginscan {

bool IsPluginFileName(const std::string& fileName) {
    // "a.so" passes; ".so" alone is refused by the size test.
    return fileName.size() >= 4 && fileName.compare(fileName.size() - 3, 3, ".so") == 0;
}

std::string PluginName(const std::string& path) {
    std::size_t slash = path.rfind('/');
    std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    std::size_t dot = file.rfind('.');
    // "/x/Delay.so" gives "Delay"; "/x/Delay" gives "".
    return dot == std::string::npos ? std::string() : file.substr(0, dot);
}

bool IsPluginFile(const std::string& path) {
    struct stat st {};
    // stat follows links, so a link counts by its target.
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxPluginFileSize;
}

namespace {

void Scan(std::string folder, const std::function<void(const std::string&)>& found,
          std::set<std::pair<dev_t, ino_t>>& visited) {
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    if (!visited.insert({st.st_dev, st.st_ino}).second) return;
    if (folder.empty() || folder.back() != '/') folder += '/';

    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::string path = folder + name;
        bool isDir = entry->d_type == DT_DIR;
        // DT_UNKNOWN comes from file systems that give no type; stat then decides, and a link to a
        // folder is entered.
        if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
            struct stat target {};
            isDir = stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
        }
        if (isDir)
            Scan(path, found, visited);
        else if (IsPluginFileName(name) && IsPluginFile(path))
            found(path);
    }
    closedir(dir);
}

} // namespace

void ScanFolder(const std::string& folder, const std::function<void(const std::string&)>& found) {
    std::set<std::pair<dev_t, ino_t>> visited;
    Scan(folder, found, visited);
}

std::optional<PluginInfo> ReadPlugin(const std::string& path, std::string* why) {
    // The host unloads the plug-in when it leaves scope.
    CVstHost host;
    if (!host.Load(path.c_str())) {
        if (why) *why = host.LoadError();
        return std::nullopt;
    }
    PluginInfo info{path, PluginName(path), {}};
    // Program names are cut to 127 bytes.
    char name[128];
    for (int j = 0; j < host.Programs(); ++j) {
        host.ReadProgramName(j, name, sizeof name);
        info.programs.emplace_back(name);
    }
    return info;
}

} // namespace pluginscan
