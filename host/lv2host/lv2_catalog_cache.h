// The LV2 listing kept between runs: reading hundreds of plug-ins' descriptions takes seconds,
// while what they depend on (the bundles' files) rarely changes. A cache is only used when its
// fingerprint (the searched folders, every bundle file's name, time and size, the format, the
// host's features and rules, lilv's library) is the one worked out now; anything else (none,
// damaged, stale) is as no cache. It is the same for every program of Tavi.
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

std::uint64_t Fingerprint(const std::vector<SearchFolder>& folders);

bool ReadCache(const std::string& file, std::uint64_t fingerprint, std::vector<Entry>& entries);
// Written whole through a temporary file beside it; false when it could not be.
bool WriteCache(const std::string& file, std::uint64_t fingerprint, const std::vector<Entry>& entries);

} // namespace lv2catalog
