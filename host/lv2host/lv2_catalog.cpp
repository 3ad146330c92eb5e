#include "lv2_catalog.h"

#include "CLv2Host.h"
#include "Lv2State.h"
#include "Lv2World.h"
#include "lv2_catalog_cache.h"

#include <cstdlib>
#include <filesystem>
#include <lv2/core/lv2.h>
#include <set>
#include <sstream>

namespace lv2catalog {
namespace {

// Loads the bundles in folder (deeper too when recursive; a bundle holds no further bundles)
// and adds their canonical folders, as the world knows them, to bundles.
void LoadBundles(const std::string& folder, bool recursive, std::set<std::string>& bundles) {
    const std::string root = lv2world::CanonicalPath(folder);
    if (root.empty()) return;
    std::error_code ec;
    auto options = std::filesystem::directory_options::skip_permission_denied;
    for (auto it = std::filesystem::recursive_directory_iterator(root, options, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_directory(ec)) continue;
        const bool named = it->path().extension() == ".lv2";
        if ((named || !recursive) && lv2world::LoadBundle(it->path().string())) {
            bundles.insert(lv2world::CanonicalPath(it->path().string()));
            it.disable_recursion_pending();
        } else if (!recursive) {
            it.disable_recursion_pending();
        }
    }
}

// Its rdf:type values besides lv2:Plugin, read from the description itself: lilv's own class
// lookup only knows the classes of a loaded lv2core bundle, which LV2_PATH may leave out.
void AddClasses(const LilvPlugin* plugin, Entry& entry) {
    LilvNodes* types = lilv_plugin_get_value(plugin, lv2world::Node(LILV_NS_RDF "type"));
    LILV_FOREACH (nodes, i, types) {
        const std::string uri = lv2world::Text(lilv_nodes_get(types, i));
        if (uri != LV2_CORE__Plugin && !uri.empty()) entry.classes.push_back(uri);
    }
    lilv_nodes_free(types);
    const LilvPluginClasses* known = lilv_world_get_plugin_classes(lv2world::World());
    std::set<std::string> seen(entry.classes.begin(), entry.classes.end());
    std::vector<std::string> pending = entry.classes;
    while (!pending.empty()) {
        const std::string uri = pending.back();
        pending.pop_back();
        LilvNode* node = lilv_new_uri(lv2world::World(), uri.c_str());
        const LilvPluginClass* cls = lilv_plugin_classes_get_by_uri(known, node);
        lilv_node_free(node);
        const LilvNode* parent = cls ? lilv_plugin_class_get_parent_uri(cls) : nullptr;
        const std::string parentUri = lv2world::Text(parent);
        if (parentUri.empty() || parentUri == LV2_CORE__Plugin || !seen.insert(parentUri).second) continue;
        entry.parentClasses.push_back(parentUri);
        pending.push_back(parentUri);
    }
}

Entry Describe(const LilvPlugin* plugin) {
    Entry entry;
    entry.uri = lv2world::Text(lilv_plugin_get_uri(plugin));
    LilvNode* name = lilv_plugin_get_name(plugin);
    entry.name = name ? lv2world::Text(name) : entry.uri;
    lilv_node_free(name);
    if (entry.name.empty()) entry.name = entry.uri;
    LilvNode* maker = lilv_plugin_get_author_name(plugin);
    entry.maker = lv2world::Text(maker);
    lilv_node_free(maker);
    AddClasses(plugin, entry);
    entry.refusal = CLv2Host::Refusal(plugin);
    if (entry.refusal.empty())
        for (const auto& preset : CLv2Host::Presets(plugin)) entry.presets.push_back(preset.first);
    return entry;
}

// Where the listing looks: the plug-in folders, then LV2_PATH's, or lilv's standard folders.
std::vector<SearchFolder> SearchFolders(const std::vector<std::string>& pluginFolders) {
    std::vector<SearchFolder> folders;
    for (const auto& folder : pluginFolders) folders.push_back({folder, true});
    std::string path;
    if (const char* lv2Path = std::getenv("LV2_PATH")) {
        path = lv2Path;
        folders.push_back({"LV2_PATH=" + path, false}); // set but empty differs from unset
    } else {
        const char* home = std::getenv("HOME");
        path = std::string(home ? home : "") + "/.lv2:/usr/lib/" TAVI_LIBRARY_ARCHITECTURE "/lv2:/usr/lib/lv2:/usr/local/lib/lv2";
    }
    std::stringstream parts(path);
    std::string part;
    while (std::getline(parts, part, ':'))
        if (!part.empty()) folders.push_back({part, false});
    return folders;
}

std::vector<Entry> Read(const std::vector<std::string>& pluginFolders, bool installedToo) {
    // One set of bundles per plug-in folder, then LV2_PATH's (its folders hold bundles, not
    // searched deeper, as lilv reads it). Unset: whatever else the world found in the standard folders.
    std::vector<std::set<std::string>> buckets(pluginFolders.size() + 1);
    for (std::size_t i = 0; i < pluginFolders.size(); ++i) LoadBundles(pluginFolders[i], true, buckets[i]);
    const char* lv2Path = std::getenv("LV2_PATH");
    if (lv2Path && installedToo) {
        std::stringstream parts(lv2Path);
        std::string part;
        while (std::getline(parts, part, ':'))
            if (!part.empty()) LoadBundles(part, false, buckets.back());
    }

    const LilvPlugins* all = lilv_world_get_all_plugins(lv2world::World());
    std::vector<std::vector<const LilvPlugin*>> listed(buckets.size());
    LILV_FOREACH (plugins, i, all) {
        const LilvPlugin* plugin = lilv_plugins_get(all, i);
        const std::string bundle = lv2world::FolderOfUri(lilv_plugin_get_bundle_uri(plugin));
        std::size_t bucket = 0;
        while (bucket + 1 < buckets.size() && !buckets[bucket].count(bundle)) ++bucket;
        if (bucket + 1 == buckets.size() && (!installedToo || (lv2Path && !buckets.back().count(bundle)))) continue;
        listed[bucket].push_back(plugin);
    }
    std::vector<Entry> entries;
    for (const auto& plugins : listed)
        for (const LilvPlugin* plugin : plugins) entries.push_back(Describe(plugin));
    return entries;
}

} // namespace

std::vector<Entry> List(const std::vector<std::string>& pluginFolders, const std::string& cacheFile) {
    if (cacheFile.empty()) return Read(pluginFolders, true);
    // Tavi lists its plug-ins as it starts, maybe from the cache alone: what plug-in processes
    // that were killed left behind goes now.
    Lv2State::RemoveStaleScratch();
    const std::uint64_t fingerprint = Fingerprint(SearchFolders(pluginFolders));
    std::vector<Entry> entries;
    if (ReadCache(cacheFile, fingerprint, entries)) return entries;
    entries = Read(pluginFolders, true);
    WriteCache(cacheFile, fingerprint, entries);
    return entries;
}

std::vector<Entry> ListFolders(const std::vector<std::string>& pluginFolders) {
    return Read(pluginFolders, false);
}

std::vector<Entry> ListBundle(const std::string& bundlePath) {
    std::vector<Entry> entries;
    const std::string folder = lv2world::CanonicalPath(bundlePath);
    for (const std::string& uri : lv2world::PluginsInBundle(folder)) {
        entries.push_back(Describe(lv2world::FindPlugin(uri)));
        entries.back().uri = lv2world::BundleLocation(uri, folder);
    }
    return entries;
}

} // namespace lv2catalog
