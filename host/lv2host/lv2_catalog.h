// The LV2 plug-ins Tavi offers beside its VST 2 files, read from their descriptions alone (no
// plug-in code runs, so this may run in Tavi's own process). lilv is not thread-safe: one
// thread at a time, never the stream thread.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace lv2catalog {

struct Entry {
    std::string uri;                  // the plug-in's location for effecthost::CreateInProcess
    std::string name;                 // its name, or the URI when it has none
    std::string refusal;              // why this host cannot run it; empty when it can
    std::vector<std::string> presets; // preset labels, in program order
    std::string maker;                // its maintainer's (or its project's) name; may be empty
    // What it says it is: its plug-in classes (lv2core's, e.g. ".../lv2core#ReverbPlugin")
    // besides lv2:Plugin, then the parents of those, as far as the world knows them.
    std::vector<std::string> classes;
    std::vector<std::string> parentClasses;
};

// For a caller that shows the plug-ins as they come (List runs on a thread of its own then).
struct ListOptions {
    std::vector<std::string> first; // URIs read before all others (the plug-in the user chose)
    // On the listing's thread: entries as they are known (those from the cache at once, then
    // each one read), and how many are still to be read.
    std::function<void(const std::vector<Entry>& entries, int remaining)> arrived;
    // Once set, the listing ends before the next description, with what it has; the cache keeps
    // the bundles whose plug-ins were all read.
    const std::atomic<bool>* stop = nullptr;
    int* described = nullptr; // set to the number of descriptions read (not from the cache)
};

// The "*.lv2" bundles under pluginFolders (in their order), then those of LV2_PATH's folders
// when it is set (an empty value: none), else those the standard LV2 folders hold. Within each
// folder in the world's (URI) order; a URI found twice is listed once, with the bundle lilv kept.
// Descriptions are read in a world of their own (lv2world::ScratchWorld), freed at the end.
// With a cache file (lv2_catalog_cache.h): taken from it when no bundle changed, and then no
// description is read at all; otherwise only the plug-ins of changed bundles are read, and the
// cache written anew.
std::vector<Entry> List(const std::vector<std::string>& pluginFolders, const std::string& cacheFile = {},
                        const ListOptions& options = {});

// Only the bundles under pluginFolders, none of LV2_PATH's or the standard folders'.
std::vector<Entry> ListFolders(const std::vector<std::string>& pluginFolders);

// The plug-ins of one bundle folder wherever it lies, each located with its bundle
// (lv2world::BundleLocation), so that any process finds it; none when the folder is no bundle.
std::vector<Entry> ListBundle(const std::string& bundlePath);

} // namespace lv2catalog
