// The LV2 listing kept between runs: reading hundreds of plug-ins' descriptions takes seconds,
// while what they depend on (the bundles' files) rarely changes. The cache is kept per bundle:
// each entry names the bundles its description came from, and each bundle is stamped by its
// files' names, times and sizes, so that a changed bundle costs only its own plug-ins a new
// reading. What every entry depends on (the format, the host's features and rules, lilv's
// library, the folders searched by name) is one fingerprint; a cache of another one, damaged or
// cut short is as no cache. It is the same for every program of Tavi.
#pragma once

#include "lv2_catalog.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lv2catalog {

struct SearchFolder {
    std::string path;
    bool recursive = false; // bundles at any depth (plug-in folders), else one level (LV2 folders)
};

struct Bundle {
    std::string path; // canonical
    std::uint64_t stamp = 0;
};

struct Catalog {
    std::uint64_t fingerprint = 0;
    std::vector<Bundle> bundles;  // every bundle the folders hold, in search order
    std::vector<Entry> entries;   // in listing order
    std::vector<std::vector<std::string>> sources; // per entry: the bundles it was read from
};

std::uint64_t Fingerprint(const std::vector<SearchFolder>& folders);
// The bundle folders under folders (a plug-in folder's "*.lv2" at any depth, an LV2 folder's
// sub-folders), each once, stamped. Only names and times are read: no description.
std::vector<Bundle> FindBundles(const std::vector<SearchFolder>& folders);

bool ReadCache(const std::string& file, Catalog& catalog);
// Written whole through a temporary file beside it; false when it could not be.
bool WriteCache(const std::string& file, const Catalog& catalog);

} // namespace lv2catalog
