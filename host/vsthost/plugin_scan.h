// Finding effect plug-ins on disk and reading what they offer, without any user interface:
// the dialog's plug-in list and `tavictl plugins` share it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pluginscan {

// True for file names ending in ".so" (exactly these letters) with at least one character before.
bool IsPluginFileName(const std::string& fileName);

// Far beyond any real plug-in library; a larger file is not one.
constexpr long long kMaxPluginFileSize = 1LL << 30;

// True for a regular file (a link's target) of at most kMaxPluginFileSize bytes: loading a
// FIFO or a device would block or never end.
bool IsPluginFile(const std::string& path);

// The plug-in's display name: the text after the last "/" and before the last "." after it;
// empty when no "." follows the last "/".
std::string PluginName(const std::string& path);

// Walks folder depth first in the file system's listing order and calls found(path) for every
// plug-in file (its name and IsPluginFile); a sub-folder is scanned where the listing reports it. A folder that does not
// exist yields nothing. Each real folder is entered once, so symbolic-link loops end.
void ScanFolder(const std::string& folder, const std::function<void(const std::string&)>& found);

struct PluginInfo {
    std::string path;
    std::string name;
    std::vector<std::string> programs;
};

// Loads the file once in a short-lived host to prove it is a working effect and read its
// program names; nothing when it does not load (why, when given, then says the reason).
std::optional<PluginInfo> ReadPlugin(const std::string& path, std::string* why = nullptr);

} // namespace pluginscan
