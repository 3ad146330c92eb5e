/*
 * Keeps each chain entry's plug-in state in its own file, States/effect<n>.state beside the
 * settings file. Encode writes four lines (a magic line, the plug-in key, the program name and the
 * byte count) and then the raw bytes; Decode accepts only that exact layout, and Load sorts files
 * into missing, damaged or readable. Store writes through profile::ReplaceFile, while Remove and
 * RemoveFrom delete files and ignore any error.
 */
#include "effect_states.h"

#include "profile_ini.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace effectstate {

namespace {

constexpr const char* kMagic = "TaviEffectState 1";
constexpr int kMaxEntries = 64; // files beyond any chain's length are not looked for
// 64 MiB (67,108,864 bytes), the largest state accepted.
constexpr std::size_t kMaxBytes = 64u << 20;

} // namespace

std::string Folder(const std::string& configPath) {
    return (std::filesystem::path(configPath).parent_path() / "States").string();
}

std::string FilePath(const std::string& configPath, int entry) {
    return (std::filesystem::path(Folder(configPath)) / ("effect" + std::to_string(entry) + ".state")).string();
}

std::string Encode(const Saved& saved) {
    std::string text = kMagic;
    text += '\n' + saved.key + '\n' + saved.program + '\n' + std::to_string(saved.bytes.size()) + '\n';
    text.append(saved.bytes.begin(), saved.bytes.end());
    return text;
}

bool Decode(const std::string& text, Saved& saved) {
    // Four lines, then exactly as many bytes as the fourth says: anything else is damage.
    std::size_t at = 0;
    std::string lines[4];
    for (std::string& line : lines) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos) return false;
        line = text.substr(at, end - at);
        at = end + 1;
    }
    // The count must be one to ten decimal digits, so stoull cannot throw: at most 9,999,999,999,
    // which the size check below then rejects.
    if (lines[0] != kMagic || lines[3].empty() || lines[3].size() > 10 ||
        lines[3].find_first_not_of("0123456789") != std::string::npos)
        return false;
    const std::size_t size = std::stoull(lines[3]);
    // Trailing and missing bytes both fail: a count of 5 needs exactly five bytes after the fourth
    // '\n'.
    if (size > kMaxBytes || text.size() - at != size) return false;
    saved.key = lines[1];
    saved.program = lines[2];
    saved.bytes.assign(text.begin() + static_cast<std::ptrdiff_t>(at), text.end());
    return true;
}

Read Load(const std::string& configPath, int entry, Saved& saved) {
    const std::string path = FilePath(configPath, entry);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return Read::kMissing;
    // The 4096 bytes above kMaxBytes allow for the four header lines; an error from exists reads
    // as a missing file.
    if (!std::filesystem::is_regular_file(path, ec) || std::filesystem::file_size(path, ec) > kMaxBytes + 4096)
        return Read::kDamaged;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // End of file is the normal stop; any other stream failure counts as damage.
    if (!in.good() && !in.eof()) return Read::kDamaged;
    return Decode(text.str(), saved) ? Read::kOk : Read::kDamaged;
}

bool Store(const std::string& configPath, int entry, const Saved& saved, std::string& error) {
    return profile::ReplaceFile(FilePath(configPath, entry), Encode(saved), error);
}

void Remove(const std::string& configPath, int entry) {
    std::error_code ec;
    std::filesystem::remove(FilePath(configPath, entry), ec);
}

void RemoveFrom(const std::string& configPath, int first) {
    std::error_code ec;
    // Up to kMaxEntries only; files that do not exist are passed over, as the error code is
    // ignored.
    for (int n = first; n <= kMaxEntries; ++n) std::filesystem::remove(FilePath(configPath, n), ec);
}

} // namespace effectstate
