/*
 * Stores each preset as one file, in a user folder that can be written and in an optional shipped
 * folder that is only read. FileName turns a preset's name into a file name, and NameOfFile turns
 * it back, so every path stays directly inside one of the two folders. Lookups try the user folder
 * first, so a user's preset hides a shipped one of the same name. Save, Rename, Remove and Import
 * write only in the user folder. Each file is read and written through presets::ReadFile and
 * presets::WriteFile.
 */
#include "CPresetStore.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// An empty path is false, so an empty ShippedPath (no shipped folder) counts as no file. The
// error_code overload makes a missing or unreadable path false instead of throwing.
bool IsFile(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(path, ec);
}

// The names of the presets in a folder, sorted; files of other names are not presets.
std::vector<std::string> NamesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    if (folder.empty()) return names;
    // A missing folder ends the loop before it starts. An error while stepping ends it with the
    // names found so far.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // NameOfFile returns empty for any file name that FileName would not produce, so notes,
        // stray files and other spellings are skipped.
        const std::string name = CPresetStore::NameOfFile(it->path().filename().string());
        if (!name.empty() && it->is_regular_file(ec)) names.push_back(name);
    }
    // The list must be sorted because List looks up the user's names with binary_search.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

CPresetStore::CPresetStore(std::string userFolder, std::string shippedFolder)
    : m_userFolder(std::move(userFolder)), m_shippedFolder(std::move(shippedFolder)) {}

// For a portable "Config.ini", the parent is empty, so the result is the relative "Presets". For
// "/c/x/Config.ini" it is "/c/x/Presets".
std::string CPresetStore::UserFolder(const std::string& configPath) {
    return (fs::path(configPath).parent_path() / "Presets").string();
}

std::string CPresetStore::FileName(const std::string& name) {
    static const char hex[] = "0123456789ABCDEF";
    std::string file;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        // Escaping '%' keeps the mapping reversible. '/' and '\' can never split the name into
        // folders. A leading '.' is escaped so the file is neither hidden nor "." or "..". For
        // example, ".." becomes "%2E." and then "%2E..tavipreset", and "50% wet" becomes "50%25
        // wet.tavipreset". Bytes of 0x80 and above pass through, so UTF-8 names stay readable.
        if (c == '%' || c == '/' || c == '\\' || (i == 0 && c == '.')) {
            file += '%';
            file += hex[c >> 4];
            file += hex[c & 15];
        } else {
            file += static_cast<char>(c);
        }
    }
    return file + presets::kExtension;
}

std::string CPresetStore::NameOfFile(const std::string& fileName) {
    // The file name must end with the extension and have a stem of at least one byte, so a file
    // named just ".tavipreset" is foreign.
    const std::string extension = presets::kExtension;
    if (fileName.size() <= extension.size() ||
        fileName.compare(fileName.size() - extension.size(), extension.size(), extension) != 0)
        return {};
    const std::string stem = fileName.substr(0, fileName.size() - extension.size());
    std::string name;
    for (std::size_t i = 0; i < stem.size(); ++i) {
        if (stem[i] != '%') {
            name += stem[i];
            continue;
        }
        // Each '%' needs two hex digits after it, so "%zz" or a '%' near the end of the stem makes
        // the whole file foreign.
        if (i + 2 >= stem.size() || !std::isxdigit(static_cast<unsigned char>(stem[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(stem[i + 2])))
            return {};
        name += static_cast<char>(std::stoi(stem.substr(i + 1, 2), nullptr, 16));
        i += 2;
    }
    // Only the spelling FileName gives counts: one name, one file.
    return presets::ValidName(name) && FileName(name) == fileName ? name : std::string();
}

std::string CPresetStore::UserPath(const std::string& name) const {
    return (fs::path(m_userFolder) / FileName(name)).string();
}

std::string CPresetStore::ShippedPath(const std::string& name) const {
    return m_shippedFolder.empty() ? std::string() : (fs::path(m_shippedFolder) / FileName(name)).string();
}

// The user's presets come first, in sorted order. A shipped name is added only if the sorted user
// list does not hold it, which is how a user's preset hides a shipped one.
std::vector<CPresetStore::Listed> CPresetStore::List() const {
    std::vector<Listed> list;
    const std::vector<std::string> own = NamesIn(m_userFolder);
    for (const std::string& name : own) list.push_back({name, false, UserPath(name)});
    for (const std::string& name : NamesIn(m_shippedFolder))
        if (!std::binary_search(own.begin(), own.end(), name)) list.push_back({name, true, ShippedPath(name)});
    return list;
}

bool CPresetStore::Exists(const std::string& name) const {
    // An invalid name is answered false without touching the disk.
    return presets::ValidName(name) && (IsFile(UserPath(name)) || IsFile(ShippedPath(name)));
}

CPresetStore::Result CPresetStore::Load(const std::string& name, presets::Preset& preset, std::string& why) const {
    if (!presets::ValidName(name, &why)) return Result::kBadName;
    std::string path = UserPath(name);
    // The user's file wins. When it is missing, the shipped one is tried, and an empty shipped
    // path fails IsFile.
    if (!IsFile(path)) path = ShippedPath(name);
    if (!IsFile(path)) {
        why = "no preset named \"" + name + "\"";
        return Result::kNotFound;
    }
    if (!presets::ReadFile(path, preset, why)) return Result::kDamaged;
    // A file renamed by hand keeps the name its file name gives.
    preset.name = name;
    return Result::kOk;
}

CPresetStore::Result CPresetStore::Save(const presets::Preset& preset, std::string& why) {
    if (!presets::ValidName(preset.name, &why)) return Result::kBadName;
    std::error_code ec;
    // On the first save the folder does not exist yet. An existing folder is not an error.
    fs::create_directories(m_userFolder, ec);
    if (ec) {
        why = m_userFolder + ": " + ec.message();
        return Result::kWriteFailed;
    }
    // WriteFile replaces any user file of that name as a whole, and leaves the old one intact if
    // it fails.
    return presets::WriteFile(UserPath(preset.name), preset, why) ? Result::kOk : Result::kWriteFailed;
}

CPresetStore::Result CPresetStore::Rename(const std::string& from, const std::string& to, std::string& why) {
    if (!presets::ValidName(to, &why)) return Result::kBadName;
    // Only the user folder holds files that can be renamed. A shipped file of that name gets
    // kShipped, and otherwise the answer is kNotFound.
    if (!IsFile(UserPath(from))) {
        const bool shipped = presets::ValidName(from) && IsFile(ShippedPath(from));
        why = shipped ? "\"" + from + "\" comes with Tavi and cannot be renamed" : "no preset named \"" + from + "\"";
        return shipped ? Result::kShipped : Result::kNotFound;
    }
    // Renaming to the same name is a success only after the source is known to exist.
    if (from == to) return Result::kOk;
    // Only the user's files block the new name. Renaming onto a shipped preset's name is allowed
    // and hides that shipped preset.
    if (IsFile(UserPath(to))) {
        why = "a preset named \"" + to + "\" exists";
        return Result::kExists;
    }
    presets::Preset preset;
    // The preset is read and rewritten, not moved, so the stored Name line follows the new name.
    // The new file is written before the old one is removed, so a failed write leaves the preset
    // under its old name.
    if (!presets::ReadFile(UserPath(from), preset, why)) return Result::kDamaged;
    preset.name = to;
    if (!presets::WriteFile(UserPath(to), preset, why)) return Result::kWriteFailed;
    std::error_code ec;
    fs::remove(UserPath(from), ec);
    return Result::kOk;
}

CPresetStore::Result CPresetStore::Remove(const std::string& name, std::string& why) {
    if (!presets::ValidName(name, &why)) return Result::kBadName;
    if (!IsFile(UserPath(name))) {
        // As in Rename, only a user's file can be removed. A shipped file of that name is reported
        // as kShipped.
        const bool shipped = IsFile(ShippedPath(name));
        why = shipped ? "\"" + name + "\" comes with Tavi and cannot be deleted" : "no preset named \"" + name + "\"";
        return shipped ? Result::kShipped : Result::kNotFound;
    }
    std::error_code ec;
    if (!fs::remove(UserPath(name), ec) || ec) {
        why = ec.message();
        return Result::kWriteFailed;
    }
    return Result::kOk;
}

CPresetStore::Result CPresetStore::Import(const std::string& file, std::string& name, std::string& why) {
    presets::Preset preset;
    // ReadFile decodes strictly, so preset.name already passes ValidName when the loop starts.
    if (!presets::ReadFile(file, preset, why)) return Result::kDamaged;
    // Another preset of that name is the user's own: the import takes a free name beside it.
    const std::string base = preset.name;
    // The loop tries " (2)", " (3)" and so on until no user file has the name; shipped names do
    // not count. The base is cut so the name fits 127 bytes: with " (2)" at 4 bytes, the base
    // keeps at most 123. If the cut splits a UTF-8 character, "preset (n)" is used instead, and
    // the loop condition still checks that it is free.
    for (int n = 2; IsFile(UserPath(preset.name)); ++n) {
        const std::string suffix = " (" + std::to_string(n) + ")";
        preset.name = base.substr(0, std::min(base.size(), presets::kMaxTextBytes - suffix.size())) + suffix;
        if (!presets::ValidName(preset.name)) preset.name = "preset" + suffix; // cut inside a character
    }
    const Result result = Save(preset, why);
    // `name` changes only on success, so a failed import leaves the caller's value as it was.
    if (result == Result::kOk) name = preset.name;
    return result;
}

CPresetStore::Result CPresetStore::Export(const std::string& name, const std::string& file, std::string& why) const {
    presets::Preset preset;
    // Loading through Load means the user's file wins over a shipped one, and the exported Name is
    // the stored name.
    const Result result = Load(name, preset, why);
    if (result != Result::kOk) return result;
    return presets::WriteFile(file, preset, why) ? Result::kOk : Result::kWriteFailed;
}
