/*
 * Finds PNG bytes built into the plug-in by scanning an index of name, data and size records that
 * ends at the first record with a null name.
 */
#include "builtin_art.h"

#include <string>

// Written at build time by kessa-art (the PNG files assembled into the library).
extern "C" {
struct KessaArtEntry {
    const char* name;
    const unsigned char* data;
    std::uintptr_t size;
};
extern const KessaArtEntry kessa_art_index[];
}

namespace kessa::art {

namespace {

// Linear scan comparing the joined "<control>.<role>" name with each record; the first match wins,
// and nullptr means the set has no such picture.
const KessaArtEntry* FindEntry(std::string_view control, form::Role role) {
    const std::string name = std::string(control) + "." + std::string(form::RoleName(role));
    for (const KessaArtEntry* e = kessa_art_index; e->name; ++e)
        if (name == e->name) return e;
    return nullptr;
}

} // namespace

std::span<const unsigned char> Png(std::string_view control, form::Role role) {
    const KessaArtEntry* e = FindEntry(control, role);
    return e ? std::span<const unsigned char>(e->data, e->size) : std::span<const unsigned char>{};
}

std::vector<std::string_view> Names() {
    std::vector<std::string_view> names;
    for (const KessaArtEntry* e = kessa_art_index; e->name; ++e) names.emplace_back(e->name);
    return names;
}

} // namespace kessa::art
