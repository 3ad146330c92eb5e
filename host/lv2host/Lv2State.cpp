/*
 * Handles an LV2 plug-in's presets, its state as Turtle text, and a scratch folder for files that
 * state refers to. The folder is made lazily with mkdtemp and handed to the plug-in through the
 * make-path and free-path features; Save also uses it for all of lilv's state directories.
 * MarkFolder swaps the folder's file URIs in saved text for a fixed mark, and FromText with a
 * folder swaps the mark back, so a state's files can be restored somewhere else.
 * RemoveStaleScratch deletes folders left by processes that have ended.
 */
#include "Lv2State.h"

#include "Lv2World.h"

#include <lv2/presets/presets.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <serd/serd.h>
#include <unistd.h>

namespace {

constexpr const char* kRdfsLabel = "http://www.w3.org/2000/01/rdf-schema#label";
constexpr const char* kScratchPrefix = "tavi-lv2-";
constexpr const char* kStateUri = "urn:tavi:state";
// Where a state's files are, in the text of a state that carries them.
constexpr const char* kFolderMark = "urn:tavi:state-files/";

std::string FileUri(const std::string& path) {
    SerdNode node = serd_node_new_file_uri(reinterpret_cast<const std::uint8_t*>(path.c_str()), nullptr, nullptr, true);
    std::string uri(reinterpret_cast<const char*>(node.buf), node.n_bytes);
    serd_node_free(&node);
    return uri;
}

// Searching resumes just past the inserted text, so a `to` that contains `from` is not rescanned
// and replaced again.
void Replace(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

std::string TempFolder() {
    const char* tmp = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp.
    return tmp && *tmp ? tmp : "/tmp";
}

// Whether the scratch folder named `name` belongs to nobody any more: its process (the id after
// the prefix) has ended, or it has no id (an earlier version's, made as tavi-lv2-XXXXXX) and
// nothing touched it for a day.
bool Stale(const std::string& name, const std::filesystem::path& path) {
    // The caller has already checked that the name starts with the prefix; `rest` is what follows
    // it.
    const std::string rest = name.substr(std::strlen(kScratchPrefix));
    const std::size_t dash = rest.find('-');
    if (dash == std::string::npos) {
        // With no dash, only a six-character rest counts, and only if it was last written more
        // than 24 hours ago; any error reading the time keeps the folder.
        if (rest.size() != 6) return false;
        std::error_code ec;
        const auto when = std::filesystem::last_write_time(path, ec);
        return !ec && std::filesystem::file_time_type::clock::now() - when > std::chrono::hours(24);
    }
    // The text before the dash must be digits only. For a rest of "1234-Ab3xYz", the dash is at 4
    // and the first non-digit is at 4, so the pid is 1234.
    if (dash == 0 || rest.find_first_not_of("0123456789") != dash) return false;
    const long pid = std::strtol(rest.substr(0, dash).c_str(), nullptr, 10);
    // kill with signal 0 only probes the process. ESRCH means no such process; any other failure,
    // such as EPERM for another user's live process, keeps the folder.
    return pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

} // namespace

// Both features carry this object as their handle, which is why the class cannot be copied.
Lv2State::Lv2State() {
    m_makePath.handle = this;
    m_makePath.path = MakePath;
    m_freePath.handle = this;
    m_freePath.free_path = FreePath;
}

Lv2State::~Lv2State() {
    RemoveScratch();
}

// Errors are ignored. Clearing m_dir lets the next ScratchPath call make a fresh folder.
void Lv2State::RemoveScratch() {
    if (m_dir.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
    m_dir.clear();
}

void Lv2State::RemoveStaleScratch() {
    std::error_code ec;
    // Any iteration error ends the scan. Entries whose type cannot be read count as
    // non-directories and are skipped.
    for (auto it = std::filesystem::directory_iterator(TempFolder(), ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code typeError;
        // rfind at position 0 tests for a prefix. Symlinks are skipped, so only real directories
        // are removed.
        if (name.rfind(kScratchPrefix, 0) != 0 || !it->is_directory(typeError) || it->is_symlink(typeError)) continue;
        if (!Stale(name, it->path())) continue;
        std::error_code removeError;
        std::filesystem::remove_all(it->path(), removeError);
    }
}

// The features point into this object, so it must outlive every instance and state call that
// receives them.
void Lv2State::AddFeatures(std::vector<LV2_Feature>& features) {
    features.push_back({LV2_STATE__makePath, &m_makePath});
    features.push_back({LV2_STATE__freePath, &m_freePath});
}

std::vector<std::pair<std::string, std::string>> Lv2State::Presets(const LilvPlugin* plugin) {
    std::vector<std::pair<std::string, std::string>> presets;
    if (!plugin) return presets;
    LilvWorld* world = lv2world::World();
    // The presets are the resources related to the plug-in that are typed as presets.
    LilvNodes* nodes = lilv_plugin_get_related(plugin, lv2world::Node(LV2_PRESETS__Preset));
    LILV_FOREACH (nodes, i, nodes) {
        const LilvNode* preset = lilv_nodes_get(nodes, i);
        // Loads the preset's own data so that its label can be found.
        lilv_world_load_resource(world, preset);
        LilvNode* label = lilv_world_get(world, preset, lv2world::Node(kRdfsLabel), nullptr);
        std::string uri = lv2world::Text(preset);
        std::string text = label ? lv2world::Text(label) : uri.substr(uri.find_last_of("/#") + 1);
        lilv_node_free(label);
        presets.emplace_back(text, uri);
    }
    lilv_nodes_free(nodes);
    // Sorts by label, then by URI. The defaults entry is inserted after sorting, so it stays
    // first, and its empty URI marks it as the defaults.
    std::sort(presets.begin(), presets.end());
    // Choosing a plug-in takes its first program: that is its own sound, not some preset.
    if (!presets.empty()) presets.insert(presets.begin(), {kDefaultsName, std::string()});
    return presets;
}

LilvState* Lv2State::FromWorld(const LilvNode* uri) {
    return lilv_state_new_from_world(lv2world::World(), lv2world::Map(), uri);
}

LilvState* Lv2State::FromWorld(const std::string& uri) {
    LilvNode* node = lilv_new_uri(lv2world::World(), uri.c_str());
    LilvState* state = FromWorld(node);
    lilv_node_free(node);
    return state;
}

LilvState* Lv2State::FromText(const std::vector<std::uint8_t>& text) {
    // Empty text gives null without calling lilv.
    if (text.empty()) return nullptr;
    const std::string turtle(text.begin(), text.end());
    return lilv_state_new_from_string(lv2world::World(), lv2world::Map(), turtle.c_str());
}

LilvState* Lv2State::FromText(const std::vector<std::uint8_t>& text, const std::string& dir) {
    std::string turtle(text.begin(), text.end());
    // The mark is replaced by the folder's file URI with a trailing '/', so marked relative paths
    // resolve inside `dir`: a marked "a.wav" becomes a file URI ending in "restored-ab/a.wav" when
    // `dir` ends in "restored-ab".
    Replace(turtle, std::string("<") + kFolderMark, "<" + FileUri(dir + "/"));
    return FromText(std::vector<std::uint8_t>(turtle.begin(), turtle.end()));
}

void Lv2State::MarkFolder(std::vector<std::uint8_t>& text) {
    if (m_dir.empty()) return;
    std::string turtle(text.begin(), text.end());
    std::error_code ec;
    // If canonicalisation fails, `real` is empty and only m_dir is replaced. When the two are
    // equal, the second pass finds nothing left to replace.
    const std::string real = std::filesystem::canonical(m_dir, ec).string();
    // lilv writes paths as absolute file URIs, of the folder as it resolved it.
    for (const std::string& dir : {m_dir, real})
        if (!dir.empty()) Replace(turtle, "<" + FileUri(dir + "/"), std::string("<") + kFolderMark);
    text.assign(turtle.begin(), turtle.end());
}

bool Lv2State::Names(const std::vector<std::uint8_t>& text, const std::string& name) {
    const std::string turtle(text.begin(), text.end());
    const std::string mark = std::string("<") + kFolderMark;
    // Scanning resumes one past each match. A mark with no closing '>' ends the scan.
    for (std::size_t at = turtle.find(mark); at != std::string::npos; at = turtle.find(mark, at + 1)) {
        const std::size_t start = at + mark.size();
        const std::size_t end = turtle.find('>', start);
        if (end == std::string::npos) break;
        // Undo the URI's escapes the way serd made them.
        const std::string uri = "file:///" + turtle.substr(start, end - start);
        std::uint8_t* path = serd_file_uri_parse(reinterpret_cast<const std::uint8_t*>(uri.c_str()), nullptr);
        if (!path) continue;
        std::string named(reinterpret_cast<const char*>(path) + 1);
        serd_free(path);
        while (!named.empty() && named.back() == '/') named.pop_back();
        // Trailing slashes were stripped, so a marked folder "samples" matches the name
        // "samples/a.wav" but not "samplesX": the next character must be '/'.
        if (name == named || (name.size() > named.size() && name.compare(0, named.size(), named) == 0 &&
                              name[named.size()] == '/'))
            return true;
    }
    return false;
}

bool Lv2State::Save(const LilvPlugin* plugin, LilvInstance* instance, LilvGetPortValueFunc getValue, void* user,
                    const LV2_Feature* const* features, std::vector<std::uint8_t>& text) {
    // Cleared first, so every false return leaves `text` empty.
    text.clear();
    const std::string dir = ScratchPath("");
    // The scratch folder serves as the scratch, copy, link and save directory. If it cannot be
    // made, all four are null.
    const char* d = dir.empty() ? nullptr : dir.c_str();
    LilvState* snapshot = lilv_state_new_from_instance(plugin, instance, lv2world::Map(), d, d, d, d, getValue, user,
                                                       LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features);
    if (!snapshot) return false;
    // The state is written with the fixed state URI as its subject and no base URI.
    char* turtle = lilv_state_to_string(lv2world::World(), lv2world::Map(), lv2world::Unmap(), snapshot,
                                        kStateUri, nullptr);
    lilv_state_free(snapshot);
    // The snapshot was already freed, so a failure here leaks nothing.
    if (!turtle) return false;
    text.assign(turtle, turtle + std::strlen(turtle));
    lilv_free(turtle);
    return true;
}

std::string Lv2State::ScratchPath(const char* path) {
    if (m_dir.empty()) {
        // Named with this process's id: whoever finds it after the process ended removes it.
        std::string pattern = TempFolder() + "/" + kScratchPrefix + std::to_string(getpid()) + "-XXXXXX";
        // mkdtemp fills in the X's in place. On failure m_dir stays empty, so the next call tries
        // again.
        if (!mkdtemp(pattern.data())) return {};
        m_dir = pattern;
    }
    // An empty path asks for the folder itself.
    if (!*path) return m_dir;
    std::filesystem::path full = std::filesystem::path(m_dir) / path;
    std::error_code ec;
    // Parent folders are made so the plug-in can write straight away. "sub/a.wav" creates
    // m_dir/sub and returns m_dir/sub/a.wav. Errors are ignored here.
    std::filesystem::create_directories(full.parent_path(), ec);
    return full.string();
}

std::string Lv2State::NewFolder() {
    // Makes sure the scratch folder exists before making a folder inside it.
    if (ScratchPath("").empty()) return {};
    std::string pattern = m_dir + "/restored-XXXXXX";
    return mkdtemp(pattern.data()) ? pattern : std::string();
}

char* Lv2State::MakePath(LV2_State_Make_Path_Handle handle, const char* path) {
    const std::string full = static_cast<Lv2State*>(handle)->ScratchPath(path ? path : "");
    // strdup pairs with std::free in FreePath. A null path is treated as empty and yields the
    // scratch folder itself; null is returned when the folder cannot be made.
    return full.empty() ? nullptr : strdup(full.c_str());
}

void Lv2State::FreePath(LV2_State_Free_Path_Handle, char* path) {
    std::free(path);
}
