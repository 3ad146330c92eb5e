// The process's one view of the installed LV2 plug-ins (a lilv world) and its URID map.
// lilv is not thread-safe: everything here runs on the user-interface (or tool) thread, never
// on the stream thread. The URID map alone may be called from any thread.
#pragma once

#include <lilv/lilv.h>
#include <lv2/urid/urid.h>

#include <string>
#include <vector>

namespace lv2world {

// The world with every bundle from LV2_PATH (or the standard folders) and from the folders
// added below. Created on first use.
LilvWorld* World();

// While one lives, World(), Node() and the bundles loaded are those of a world of its own, freed
// with it and the heap trimmed after: a listing reads hundreds of descriptions (about 90 MB)
// that no plug-in loaded later needs. Plug-ins and nodes taken from it go with it. One at a
// time, on the thread that uses lilv.
struct WorldParts;
class ScratchWorld {
public:
    ScratchWorld();
    ~ScratchWorld();
    ScratchWorld(const ScratchWorld&) = delete;
    ScratchWorld& operator=(const ScratchWorld&) = delete;

private:
    WorldParts* m_parts;
    WorldParts* m_outer;
};

// Loads the *.lv2 bundles found (recursively) under folder into the world, once per folder.
void AddPluginFolder(const std::string& folder);

// Loads one bundle folder; false when it is not a folder with a manifest.
bool LoadBundle(const std::string& bundlePath);

// The plug-in with this URI, or null.
const LilvPlugin* FindPlugin(const std::string& uri);

// URIs of the plug-ins the bundle's manifest declares, in its order, once the bundle is loaded.
// A URI the world already had from another bundle is named too: lilv keeps the first bundle
// found for a URI, and that is the plug-in FindPlugin gives for it.
std::vector<std::string> PluginsInBundle(const std::string& bundlePath);

// The location of a plug-in whose bundle lies outside the folders searched (one installed by
// hand for this run): its URI, a space (a URI holds none), then the bundle's folder. It names the
// plug-in in any process, including one that has never seen the bundle.
std::string BundleLocation(const std::string& uri, const std::string& bundlePath);
// The URI and bundle of such a location; false, with nothing set, for any other location.
bool SplitBundleLocation(const std::string& location, std::string& uri, std::string& bundlePath);

// A node made once and kept for the life of the process.
const LilvNode* Node(const char* uri);

// The folder's canonical path (links resolved), or empty when it is not a folder.
std::string CanonicalPath(const std::string& path);
// The canonical folder of a file: URI (a bundle URI), for comparing bundles found by different paths.
std::string FolderOfUri(const LilvNode* uri);

// Text of a literal or the URI of a node; empty for null.
std::string Text(const LilvNode* node);

// The shared URID map and unmap features (thread-safe).
LV2_URID_Map* Map();
LV2_URID_Unmap* Unmap();
LV2_URID MapUri(const char* uri);

} // namespace lv2world
