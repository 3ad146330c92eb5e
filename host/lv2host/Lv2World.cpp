/*
 * Owns the process's lilv world: it is made on first use, remembers which bundle folders are
 * loaded and caches URI nodes. ScratchWorld swaps in a separate world for its lifetime, after
 * which the outer one is restored. URIDs come from one process-wide table shared by every world.
 * Plug-in folders are scanned for ".lv2" bundles, and their manifests are read directly with serd
 * to list the plug-ins they declare.
 */
#include "Lv2World.h"

#include "Lv2State.h"

#include <lv2/core/lv2.h>
#include <serd/serd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <malloc.h>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>

namespace lv2world {

// A world with what is made from it: nodes are freed by their world, and a bundle loaded twice
// makes lilv warn about every plug-in.
struct WorldParts {
    // Made on the first World() call while these parts are current.
    LilvWorld* world = nullptr;
    std::map<std::string, LilvNode*> nodes;
    // Keyed by canonical path, so one bundle reached by two paths is loaded once.
    std::set<std::string> loaded; // canonical bundle folders
};

namespace {

WorldParts g_main;
// The constructor of each ScratchWorld stores the previous value, and its destructor restores it,
// so nested scratch worlds unwind in order.
WorldParts* g_current = &g_main; // a ScratchWorld's while one lives

// Ids start at 1: the URI mapped to id n is uris[n - 1], and 0 means none. The mutex allows map
// and unmap to be called from any thread.
struct UridTable {
    std::mutex lock;
    std::unordered_map<std::string, LV2_URID> ids;
    std::vector<std::unique_ptr<std::string>> uris; // stable storage for unmap
};

UridTable& Table() {
    static UridTable table;
    return table;
}

LV2_URID DoMap(LV2_URID_Map_Handle, const char* uri) {
    if (!uri) return 0;
    UridTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    auto found = t.ids.find(uri);
    if (found != t.ids.end()) return found->second;
    t.uris.push_back(std::make_unique<std::string>(uri));
    // The first URI mapped gets 1 and the next new one gets 2; a URI seen before returns its
    // existing id.
    const auto id = static_cast<LV2_URID>(t.uris.size());
    t.ids.emplace(uri, id);
    return id;
}

const char* DoUnmap(LV2_URID_Unmap_Handle, LV2_URID urid) {
    UridTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    if (urid == 0 || urid > t.uris.size()) return nullptr;
    // The string's address stays valid when the vector grows, because each string lives in its own
    // allocation.
    return t.uris[urid - 1]->c_str();
}

std::set<std::string>& LoadedBundles() {
    return g_current->loaded;
}

LV2_URID_Map g_map{nullptr, DoMap};
LV2_URID_Unmap g_unmap{nullptr, DoUnmap};

} // namespace

// Returns empty for a missing path or one that is not a directory. Symlinks are resolved.
std::string CanonicalPath(const std::string& path) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::canonical(path, ec);
    if (ec || !std::filesystem::is_directory(p, ec)) return {};
    return p.string();
}

std::string FolderOfUri(const LilvNode* uri) {
    if (!uri || !lilv_node_is_uri(uri)) return {};
    // Only file URIs give a path; a non-URI node, or a URI that does not parse, gives empty.
    char* path = lilv_file_uri_parse(lilv_node_as_uri(uri), nullptr);
    if (!path) return {};
    std::string folder = CanonicalPath(path);
    lilv_free(path);
    return folder;
}

LilvWorld* World() {
    LilvWorld*& world = g_current->world;
    if (!world) {
        // Every program of Tavi meets LV2 here first: what ended processes left goes now.
        Lv2State::RemoveStaleScratch();
        world = lilv_world_new();
        lilv_world_load_all(world);
        const LilvPlugins* plugins = lilv_world_get_all_plugins(world);
        // Each plug-in's bundle is recorded so that LoadBundle will not load it again. A folder
        // that cannot be resolved adds the empty string.
        LILV_FOREACH (plugins, i, plugins)
            LoadedBundles().insert(FolderOfUri(lilv_plugin_get_bundle_uri(lilv_plugins_get(plugins, i))));
    }
    return world;
}

ScratchWorld::ScratchWorld() : m_parts(new WorldParts), m_outer(g_current) {
    g_current = m_parts;
}

ScratchWorld::~ScratchWorld() {
    // The outer world is restored before these parts are freed. Nodes are freed before the world
    // that made them.
    g_current = m_outer;
    for (auto& [uri, node] : m_parts->nodes) lilv_node_free(node);
    if (m_parts->world) lilv_world_free(m_parts->world);
    delete m_parts;
    // The descriptions were many small blocks, maybe in another thread's arena: without this
    // the process keeps their pages.
    malloc_trim(0);
}

bool LoadBundle(const std::string& bundlePath) {
    const std::string folder = CanonicalPath(bundlePath);
    std::error_code ec;
    // Only a directory containing manifest.ttl counts as a bundle.
    if (folder.empty() || !std::filesystem::is_regular_file(folder + "/manifest.ttl", ec)) return false;
    // Creating the world first means the bundles it loads are already recorded when checked below.
    World();
    // An already loaded bundle still returns true.
    if (!LoadedBundles().insert(folder).second) return true;
    LilvNode* uri = lilv_new_file_uri(World(), nullptr, (folder + "/").c_str());
    lilv_world_load_bundle(World(), uri);
    lilv_node_free(uri);
    return true;
}

void AddPluginFolder(const std::string& folder) {
    const std::string root = CanonicalPath(folder);
    if (root.empty()) return;
    std::error_code ec;
    auto options = std::filesystem::directory_options::skip_permission_denied;
    for (auto it = std::filesystem::recursive_directory_iterator(root, options, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_directory(ec)) continue;
        // A matching directory is loaded, and the scan does not descend into it. Other directories
        // are searched further.
        if (it->path().extension() == ".lv2") {
            LoadBundle(it->path().string());
            it.disable_recursion_pending(); // a bundle holds no further bundles
        }
    }
}

const LilvPlugin* FindPlugin(const std::string& uri) {
    LilvNode* node = lilv_new_uri(World(), uri.c_str());
    if (!node) return nullptr;
    // Null when no loaded plug-in has this URI.
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(World()), node);
    lilv_node_free(node);
    return plugin;
}

namespace {

// Collects the subjects typed lv2:Plugin while serd reads a manifest.
struct DeclaredPlugins {
    // Resolves prefixes and relative URIs against the manifest's base.
    SerdEnv* env = nullptr;
    std::vector<std::string> uris;

    std::string Expand(const SerdNode* node) const {
        SerdNode full = serd_env_expand_node(env, node);
        std::string text = full.buf ? std::string(reinterpret_cast<const char*>(full.buf), full.n_bytes) : "";
        serd_node_free(&full);
        return text;
    }
};

SerdStatus OnBase(void* handle, const SerdNode* uri) {
    return serd_env_set_base_uri(static_cast<DeclaredPlugins*>(handle)->env, uri);
}

SerdStatus OnPrefix(void* handle, const SerdNode* name, const SerdNode* uri) {
    return serd_env_set_prefix(static_cast<DeclaredPlugins*>(handle)->env, name, uri);
}

SerdStatus OnStatement(void* handle, SerdStatementFlags, const SerdNode*, const SerdNode* subject,
                       const SerdNode* predicate, const SerdNode* object, const SerdNode*, const SerdNode*) {
    auto* declared = static_cast<DeclaredPlugins*>(handle);
    // Only statements of the form rdf:type lv2:Plugin are kept. Duplicates are dropped and the
    // order of first appearance is kept.
    if (declared->Expand(predicate) != "http://www.w3.org/1999/02/22-rdf-syntax-ns#type" ||
        declared->Expand(object) != LV2_CORE__Plugin)
        return SERD_SUCCESS;
    std::string uri = declared->Expand(subject);
    if (!uri.empty() && std::find(declared->uris.begin(), declared->uris.end(), uri) == declared->uris.end())
        declared->uris.push_back(std::move(uri));
    return SERD_SUCCESS;
}

// The plug-in URIs a manifest declares, read with serd: lilv answers only for the bundle it kept.
std::vector<std::string> DeclaredIn(const std::string& manifest) {
    SerdURI base;
    // The manifest's own file URI is the base, so relative subjects resolve against it.
    SerdNode baseNode =
        serd_node_new_file_uri(reinterpret_cast<const std::uint8_t*>(manifest.c_str()), nullptr, &base, true);
    DeclaredPlugins declared;
    declared.env = serd_env_new(&baseNode);
    SerdReader* reader =
        serd_reader_new(SERD_TURTLE, &declared, nullptr, OnBase, OnPrefix, OnStatement, nullptr);
    serd_reader_set_error_sink(
        reader, [](void*, const SerdError*) { return SERD_SUCCESS; }, nullptr); // lilv reports
    // Parse errors are silenced; whatever was read before an error is still returned.
    serd_reader_read_file(reader, baseNode.buf);
    serd_reader_free(reader);
    serd_env_free(declared.env);
    serd_node_free(&baseNode);
    return declared.uris;
}

} // namespace

std::vector<std::string> PluginsInBundle(const std::string& bundlePath) {
    std::vector<std::string> uris;
    const std::string folder = CanonicalPath(bundlePath);
    // Loads the bundle, unless already loaded, before checking each declared URI against lilv.
    if (folder.empty() || !LoadBundle(folder)) return uris;
    for (std::string& uri : DeclaredIn(folder + "/manifest.ttl"))
        if (FindPlugin(uri)) uris.push_back(std::move(uri));
    return uris;
}

std::string BundleLocation(const std::string& uri, const std::string& bundlePath) {
    return uri + ' ' + bundlePath;
}

bool SplitBundleLocation(const std::string& location, std::string& uri, std::string& bundlePath) {
    const std::size_t space = location.find(' ');
    // The location is "uri path", split at the first space: "urn:x:p /opt/p.lv2" gives "urn:x:p"
    // and "/opt/p.lv2". The space may be neither first nor last.
    if (space == std::string::npos || space == 0 || space + 1 == location.size()) return false;
    const std::size_t colon = location.find(':');
    // A colon must come before the space with no '/' before it. Both "/opt/a b" (no colon) and
    // "a/b:c d" ('/' before the colon) are rejected.
    if (colon == std::string::npos || colon == 0 || colon > space || location.find('/') < colon) return false;
    uri = location.substr(0, space);
    bundlePath = location.substr(space + 1);
    return true;
}

// Cached per current world; each distinct URI string gets one node, freed with its ScratchWorld.
const LilvNode* Node(const char* uri) {
    std::map<std::string, LilvNode*>& nodes = g_current->nodes;
    auto found = nodes.find(uri);
    if (found != nodes.end()) return found->second;
    LilvNode* node = lilv_new_uri(World(), uri);
    nodes.emplace(uri, node);
    return node;
}

std::string Text(const LilvNode* node) {
    if (!node) return {};
    // URI nodes are returned as their URI and others as their string form; null gives empty.
    if (lilv_node_is_uri(node)) return lilv_node_as_uri(node);
    const char* s = lilv_node_as_string(node);
    return s ? s : "";
}

LV2_URID_Map* Map() {
    return &g_map;
}

LV2_URID_Unmap* Unmap() {
    return &g_unmap;
}

// Uses the same table as the map feature, so ids agree with what plug-ins receive.
LV2_URID MapUri(const char* uri) {
    return DoMap(nullptr, uri);
}

} // namespace lv2world
