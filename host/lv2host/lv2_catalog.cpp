#include "lv2_catalog.h"

#include "CLv2Host.h"
#include "Lv2State.h"
#include "Lv2World.h"
#include "lv2_catalog_cache.h"

#include <cstdlib>
#include <filesystem>
#include <lv2/core/lv2.h>
#include <algorithm>
#include <map>
#include <optional>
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

// The plug-ins to list, in listing order.
std::vector<const LilvPlugin*> Find(const std::vector<std::string>& pluginFolders, bool installedToo) {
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
    std::vector<const LilvPlugin*> plugins;
    for (const auto& bucket : listed) plugins.insert(plugins.end(), bucket.begin(), bucket.end());
    return plugins;
}

std::string FolderOfFile(const LilvNode* uri) {
    if (!uri || !lilv_node_is_uri(uri)) return {};
    char* path = lilv_file_uri_parse(lilv_node_as_uri(uri), nullptr);
    if (!path) return {};
    const std::string folder = lv2world::CanonicalPath(std::filesystem::path(path).parent_path().string());
    lilv_free(path);
    return folder;
}

// The bundles a plug-in's entry is read from: its own, those of its other data files, and
// those of its presets, as the manifests tell (nothing of the description itself is read).
std::vector<std::string> Sources(const LilvPlugin* plugin) {
    std::set<std::string> folders{lv2world::FolderOfUri(lilv_plugin_get_bundle_uri(plugin))};
    const LilvNodes* data = lilv_plugin_get_data_uris(plugin);
    LILV_FOREACH (nodes, i, data) folders.insert(FolderOfFile(lilv_nodes_get(data, i)));
    LilvWorld* world = lv2world::World();
    LilvNodes* presets = lilv_world_find_nodes(world, nullptr, lv2world::Node(LV2_CORE_PREFIX "appliesTo"),
                                               lilv_plugin_get_uri(plugin));
    LILV_FOREACH (nodes, i, presets) {
        LilvNodes* files =
            lilv_world_find_nodes(world, lilv_nodes_get(presets, i), lv2world::Node(LILV_NS_RDFS "seeAlso"), nullptr);
        LILV_FOREACH (nodes, j, files) folders.insert(FolderOfFile(lilv_nodes_get(files, j)));
        lilv_nodes_free(files);
    }
    lilv_nodes_free(presets);
    folders.erase(std::string());
    return {folders.begin(), folders.end()};
}

// Describes the plug-ins not taken from the cache, those named first before the others; false
// when told to stop before the end.
bool DescribeRest(const std::vector<const LilvPlugin*>& plugins, std::vector<std::optional<Entry>>& entries,
                  const ListOptions& options) {
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < plugins.size(); ++i)
        if (!entries[i]) order.push_back(i);
    std::stable_partition(order.begin(), order.end(), [&](std::size_t i) {
        const std::string uri = lv2world::Text(lilv_plugin_get_uri(plugins[i]));
        return std::find(options.first.begin(), options.first.end(), uri) != options.first.end();
    });
    int remaining = static_cast<int>(order.size());
    for (std::size_t i : order) {
        if (options.stop && options.stop->load()) return false;
        entries[i] = Describe(plugins[i]);
        --remaining;
        if (options.described) ++*options.described;
        if (options.arrived) options.arrived({*entries[i]}, remaining);
    }
    return true;
}

std::vector<Entry> Read(const std::vector<std::string>& pluginFolders, bool installedToo, const ListOptions& options) {
    const lv2world::ScratchWorld scratch;
    const std::vector<const LilvPlugin*> plugins = Find(pluginFolders, installedToo);
    std::vector<std::optional<Entry>> entries(plugins.size());
    DescribeRest(plugins, entries, options);
    std::vector<Entry> listed;
    for (auto& entry : entries)
        if (entry) listed.push_back(std::move(*entry));
    return listed;
}

} // namespace

std::vector<Entry> List(const std::vector<std::string>& pluginFolders, const std::string& cacheFile,
                        const ListOptions& options) {
    if (options.described) *options.described = 0;
    if (cacheFile.empty()) return Read(pluginFolders, true, options);
    // Tavi lists its plug-ins as it starts, maybe from the cache alone: what plug-in processes
    // that were killed left behind goes now.
    Lv2State::RemoveStaleScratch();
    const std::vector<SearchFolder> search = SearchFolders(pluginFolders);
    Catalog now;
    now.fingerprint = Fingerprint(search);
    now.bundles = FindBundles(search);
    Catalog cached;
    const bool cacheFits = ReadCache(cacheFile, cached) && cached.fingerprint == now.fingerprint;
    const auto sameBundle = [](const Bundle& a, const Bundle& b) { return a.path == b.path && a.stamp == b.stamp; };
    if (cacheFits && std::equal(now.bundles.begin(), now.bundles.end(), cached.bundles.begin(), cached.bundles.end(),
                                sameBundle)) {
        if (options.arrived) options.arrived(cached.entries, 0);
        return cached.entries;
    }

    const lv2world::ScratchWorld scratch;
    // Bundles new, changed or gone since the cache was written.
    std::map<std::string, std::uint64_t> stamps, cachedStamps;
    for (const Bundle& b : now.bundles) stamps[b.path] = b.stamp;
    for (const Bundle& b : cached.bundles) cachedStamps[b.path] = b.stamp;
    std::set<std::string> changed;
    for (const auto& [path, stamp] : stamps)
        if (auto found = cachedStamps.find(path); found == cachedStamps.end() || found->second != stamp)
            changed.insert(path);
    for (const auto& [path, stamp] : cachedStamps)
        if (!stamps.count(path)) changed.insert(path);

    const std::vector<const LilvPlugin*> plugins = Find(pluginFolders, true);
    std::vector<std::vector<std::string>> sources;
    std::set<std::string> explained; // changed bundles that some entry, now or before, is read from
    for (const LilvPlugin* plugin : plugins) {
        sources.emplace_back();
        for (auto& folder : Sources(plugin))
            if (stamps.count(folder)) sources.back().push_back(std::move(folder));
        explained.insert(sources.back().begin(), sources.back().end());
    }
    for (const auto& used : cached.sources) explained.insert(used.begin(), used.end());
    // A changed bundle no plug-in is read from may hold what all of them refer to (the plug-in
    // classes of lv2core, say): nothing of the cache is kept then. A folder without a manifest
    // is no bundle and holds nothing.
    bool keep = cacheFits;
    for (const auto& path : changed) {
        std::error_code ec;
        const bool bundle = !stamps.count(path) || std::filesystem::is_regular_file(path + "/manifest.ttl", ec);
        if (bundle && !explained.count(path)) keep = false;
    }
    std::map<std::string, std::size_t> cachedAt;
    if (keep)
        for (std::size_t i = 0; i < cached.entries.size() && i < cached.sources.size(); ++i)
            cachedAt.emplace(cached.entries[i].uri, i);

    std::vector<std::optional<Entry>> entries(plugins.size());
    std::vector<Entry> kept;
    for (std::size_t i = 0; i < plugins.size(); ++i) {
        const auto found = cachedAt.find(lv2world::Text(lilv_plugin_get_uri(plugins[i])));
        if (found == cachedAt.end() || cached.sources[found->second] != sources[i]) continue;
        if (std::any_of(sources[i].begin(), sources[i].end(), [&](const auto& s) { return changed.count(s) > 0; }))
            continue;
        entries[i] = cached.entries[found->second];
        kept.push_back(*entries[i]);
    }
    if (options.arrived && !kept.empty()) options.arrived(kept, static_cast<int>(plugins.size() - kept.size()));
    const bool complete = DescribeRest(plugins, entries, options);
    // Stopped early, what was read is kept all the same: the bundles a plug-in not read yet
    // comes from are left out, and are new to the next listing.
    std::set<std::string> unread;
    for (std::size_t i = 0; i < plugins.size(); ++i)
        if (!entries[i]) unread.insert(sources[i].begin(), sources[i].end());
    std::erase_if(now.bundles, [&](const Bundle& b) { return unread.count(b.path) > 0; });
    for (std::size_t i = 0; i < plugins.size(); ++i) {
        if (!entries[i]) continue;
        now.entries.push_back(std::move(*entries[i]));
        now.sources.push_back(std::move(sources[i]));
    }
    if (complete || !now.entries.empty()) WriteCache(cacheFile, now);
    return now.entries;
}

std::vector<Entry> ListFolders(const std::vector<std::string>& pluginFolders) {
    return Read(pluginFolders, false, {});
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
