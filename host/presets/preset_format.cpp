/*
 * Turns a Preset into INI-like text and back. Plug-in states are carried as base64, and names and
 * programs must be UTF-8 without control characters. Decode first gathers every section and key
 * into maps, refusing duplicates and stray lines. It then checks each expected value, and writes
 * to the caller's Preset only when everything has passed. ReadFile bounds and reads a file before
 * calling Decode. WriteFile encodes the preset, refuses text Decode would reject as too large, and
 * replaces the target through a temporary file and a rename.
 */
#include "preset_format.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace presets {
namespace {

// This is the only value Encode writes and the only one Decode accepts.
constexpr const char* kFormat = "1";
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each group of three bytes becomes four characters. For example, {1, 2} gives v = 0x010200 and n
// = 2, which yields 'A', 'Q' and 'I', then one '=', so the result is "AQI=".
std::string ToBase64(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t v = static_cast<std::uint32_t>(bytes[i]) << 16;
        if (n > 1) v |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
        if (n > 2) v |= bytes[i + 2];
        // n input bytes carry n + 1 meaningful characters. The rest of the four are '='.
        for (std::size_t k = 0; k < 4; ++k) text += k <= n ? kBase64[(v >> (18 - 6 * k)) & 63] : '=';
    }
    return text;
}

std::optional<std::vector<std::uint8_t>> FromBase64(const std::string& text) {
    // Only whole groups of four are read, so "AQI" is refused.
    if (text.size() % 4 != 0) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        std::uint32_t v = 0;
        int pad = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            // The null check is needed because strchr finds the table's terminator for '\0', which
            // would otherwise decode as a letter.
            const char* at = c ? std::strchr(kBase64, c) : nullptr;
            // '=' is accepted only in the last group, at position 2 or 3. The shift keeps the
            // other six-bit groups in place.
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                ++pad;
                v <<= 6;
                continue;
            }
            // Any character outside the table, such as '*', is refused, and so is a letter after
            // '='.
            if (!at || pad) return std::nullopt; // a letter after '=' or not one of the 64
            v = (v << 6) | static_cast<std::uint32_t>(at - kBase64);
        }
        // No padding yields three bytes, one '=' yields two, and two '=' yield one.
        bytes.push_back(static_cast<std::uint8_t>(v >> 16));
        if (pad < 2) bytes.push_back(static_cast<std::uint8_t>(v >> 8));
        if (pad < 1) bytes.push_back(static_cast<std::uint8_t>(v));
    }
    return bytes;
}

// Well-formed UTF-8 without control characters.
bool PlainText(const std::string& text) {
    // The lead byte decides how many continuation bytes follow: 110xxxxx needs 1, 1110xxxx needs 2
    // and 11110xxx needs 3. Anything else, such as a stray continuation byte, gets 9, which means
    // invalid.
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) return false;
        std::size_t extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 9;
        // A sequence that runs past the end is refused. For example, "\xe5\xa4" at the end needs
        // two continuation bytes but has only one.
        if (extra == 9 || i + extra >= text.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(text[i + k]) >> 6) != 2) return false;
        i += extra + 1;
    }
    return true;
}

std::optional<int> Number(const std::string& text, int min, int max) {
    // Digits only, so "-5" and "loud" are refused. At most three digits means stoi cannot
    // overflow.
    if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    const int n = std::stoi(text);
    if (n < min || n > max) return std::nullopt;
    return n;
}

using Section = std::map<std::string, std::string>;

// Sets why and returns false, so each check can return in one line.
bool Fail(std::string& why, const std::string& reason) {
    why = reason;
    return false;
}

} // namespace

bool ValidName(const std::string& name, std::string* why) {
    auto fail = [why](const char* reason) {
        if (why) *why = reason;
        return false;
    };
    // A name made only of spaces counts as empty.
    if (name.empty() || name.find_first_not_of(' ') == std::string::npos) return fail("the name is empty");
    if (name.size() > kMaxTextBytes) return fail("the name is longer than 127 bytes");
    if (!PlainText(name)) return fail("the name holds control characters or is not UTF-8");
    if (name.front() == ' ' || name.back() == ' ') return fail("the name begins or ends with a space");
    return true;
}

bool ValidPluginKey(const std::string& key) {
    if (key.empty() || key.size() > 1024 || !PlainText(key) || key.find(' ') != std::string::npos) return false;
    const std::size_t colon = key.find(':');
    const std::size_t slash = key.find('/');
    // An LV2 URI: a scheme before any '/'. Else a file's name, which never climbs or names a folder.
    if (colon != std::string::npos && colon > 0 && (slash == std::string::npos || colon < slash)) return true;
    // A file name has no '/' or '\' and does not start with '.'. So "../x" and "/tmp/x.so" are
    // refused, and an empty key was already refused above.
    return slash == std::string::npos && key.front() != '.' && key.find('\\') == std::string::npos;
}

std::string Encode(const Preset& preset) {
    std::string text = "# Tavi voice preset\n[Preset]\nFormat=";
    text += kFormat;
    text += "\nName=" + preset.name + "\nVolume=" + std::to_string(preset.volume) +
            "\nEffects=" + std::to_string(preset.effects.size()) + "\n";
    for (std::size_t i = 0; i < preset.effects.size(); ++i) {
        const Effect& e = preset.effects[i];
        text += "[Effect" + std::to_string(i + 1) + "]\nPlugin=" + e.plugin + "\n";
        // Program is left out when empty. Decode reads a missing key as empty through operator[],
        // so the round trip is exact.
        if (!e.program.empty()) text += "Program=" + e.program + "\n";
        text += std::string("Bypass=") + (e.bypassed ? "1" : "0") + "\n";
        // State is left out when empty, because Decode refuses an empty State= value.
        if (!e.state.empty()) text += "State=" + ToBase64(e.state) + "\n";
    }
    return text;
}

bool Decode(const std::string& text, Preset& preset, std::string& why) {
    if (text.size() > kMaxFileBytes) return Fail(why, "larger than any preset (8 MB)");
    // Sections by name, each key once; then each value checked for its kind.
    std::map<std::string, Section> sections;
    Section* current = nullptr;
    // A leading UTF-8 byte-order mark is skipped.
    std::size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    int lineNumber = 0;
    // Requiring a final '\n' also means find below never returns npos while at is inside the text.
    if (text.empty() || text.back() != '\n') return Fail(why, "cut short (no end of line at its end)");
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        std::string line = text.substr(at, end - at);
        at = end + 1;
        ++lineNumber;
        // Lines written with CRLF read the same as LF lines.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string where = "line " + std::to_string(lineNumber);
        // Blank and comment lines still count toward the line numbers in messages.
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            // The section name is everything between the brackets. A line "[" alone fails this
            // check, because its last character is '['.
            if (line.back() != ']') return Fail(why, where + ": a section without its ']'");
            const std::string name = line.substr(1, line.size() - 2);
            if (sections.count(name)) return Fail(why, where + ": section [" + name + "] given twice");
            // This pointer stays valid across later inserts, because std::map never moves its
            // elements.
            current = &sections[name];
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) return Fail(why, where + ": neither a key, a section nor a comment");
        if (!current) return Fail(why, where + ": a key before any section");
        // The key ends at the first '=', so base64 padding stays in the value.
        const std::string key = line.substr(0, equals);
        if (current->count(key)) return Fail(why, where + ": key " + key + " given twice");
        (*current)[key] = line.substr(equals + 1);
    }

    auto head = sections.find("Preset");
    if (head == sections.end()) return Fail(why, "not a Tavi preset (no [Preset] section)");
    Section& p = head->second;
    for (const auto& [key, value] : p)
        if (key != "Format" && key != "Name" && key != "Volume" && key != "Effects")
            return Fail(why, "[Preset] holds an unknown key " + key);
    // operator[] reads a missing key as empty, so a missing Format, Name, Volume or Effects fails
    // its check below.
    if (p["Format"] != kFormat) return Fail(why, "of another format than 1 (Format=" + p["Format"] + ")");
    Preset read;
    read.name = p["Name"];
    std::string nameWhy;
    if (!ValidName(read.name, &nameWhy)) return Fail(why, "Name: " + nameWhy);
    const auto volume = Number(p["Volume"], 0, 100);
    if (!volume) return Fail(why, "Volume is not a whole number from 0 to 100");
    read.volume = *volume;
    // A preset without effects is refused: the count must run from 1 to kMaxEffects.
    const auto count = Number(p["Effects"], 1, kMaxEffects);
    if (!count) return Fail(why, "Effects is not a whole number from 1 to " + std::to_string(kMaxEffects));
    // Effect sections are looked up by number, so their order in the file does not matter.
    for (int n = 1; n <= *count; ++n) {
        const std::string name = "Effect" + std::to_string(n);
        auto found = sections.find(name);
        if (found == sections.end()) return Fail(why, "section [" + name + "] is missing");
        Section& s = found->second;
        for (const auto& [key, value] : s)
            if (key != "Plugin" && key != "Program" && key != "Bypass" && key != "State")
                return Fail(why, "[" + name + "] holds an unknown key " + key);
        Effect e;
        e.plugin = s["Plugin"];
        if (!ValidPluginKey(e.plugin))
            return Fail(why, "[" + name + "] Plugin is neither a plug-in file's name nor an LV2 URI");
        e.program = s["Program"];
        if (e.program.size() > kMaxTextBytes || !PlainText(e.program))
            return Fail(why, "[" + name + "] Program is longer than 127 bytes or not plain text");
        const auto bypass = Number(s["Bypass"], 0, 1);
        if (!bypass) return Fail(why, "[" + name + "] Bypass is neither 0 nor 1");
        e.bypassed = *bypass == 1;
        if (s.count("State")) {
            auto state = FromBase64(s["State"]);
            // A State key that is present must decode to at least one byte.
            if (!state || state->empty()) return Fail(why, "[" + name + "] State is not base64 of a state");
            e.state = std::move(*state);
        }
        read.effects.push_back(std::move(e));
    }
    // Every other section has already been checked, so any extra one shows up as a wrong count.
    // For example, Effects=3 with four effect sections gives 5 sections instead of 4.
    if (sections.size() != static_cast<std::size_t>(*count) + 1)
        return Fail(why, "holds other sections than [Preset] and [Effect1] to [Effect" + std::to_string(*count) + "]");
    // This is the only write to the caller's preset, so a refusal leaves it untouched.
    preset = std::move(read);
    return true;
}

bool ReadFile(const std::string& path, Preset& preset, std::string& why) {
    // O_NONBLOCK: a FIFO put in the folder must not hang whoever lists or loads.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Fail(why, std::strerror(errno));
    struct stat st {};
    // fstat on the open descriptor checks the very file that will be read, not the path again.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return Fail(why, "not a regular file");
    }
    // st_size is checked before reading, so even a sparse 100 MB file costs nothing.
    if (st.st_size > static_cast<off_t>(kMaxFileBytes)) {
        close(fd);
        return Fail(why, "larger than any preset (8 MB)");
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is retried.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            close(fd);
            return Fail(why, std::strerror(error));
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > kMaxFileBytes) { // grew while read
            close(fd);
            return Fail(why, "larger than any preset (8 MB)");
        }
    }
    close(fd);
    return Decode(text, preset, why);
}

bool WriteFile(const std::string& path, const Preset& preset, std::string& why) {
    const std::string text = Encode(preset);
    // A preset too large to be read back is refused before any file is made, so the old file stays
    // and no temporary file is left behind.
    if (text.size() > kMaxFileBytes) return Fail(why, "the plug-ins' states make it larger than a preset may be (8 MB)");
    // The temporary file sits beside the target, in the same folder, so rename stays within one
    // file system and replaces the target in one step.
    std::string temp = path + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) return Fail(why, std::strerror(errno));
    // mkstemp makes it 0600; a preset is as readable as any file the user makes.
    const mode_t mask = umask(0);
    umask(mask);
    bool ok = fchmod(fd, 0666 & ~mask) == 0;
    // The loop handles partial writes. A write of 0 bytes counts as failure, so the loop cannot
    // spin forever.
    for (std::size_t done = 0; ok && done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else done += static_cast<std::size_t>(n);
    }
    // fsync makes sure the contents are on disk before the rename makes them the preset.
    ok = ok && fsync(fd) == 0;
    // errno is saved before close, which could change it.
    int error = ok ? 0 : errno;
    // A close error is recorded only if nothing failed before it, so the first error is the one
    // reported.
    if (close(fd) != 0 && ok) {
        error = errno;
        ok = false;
    }
    if (ok && rename(temp.c_str(), path.c_str()) != 0) {
        error = errno;
        ok = false;
    }
    if (!ok) {
        unlink(temp.c_str());
        // The temporary file is removed on any failure. EIO covers a failure where no errno was
        // recorded.
        return Fail(why, std::strerror(error ? error : EIO));
    }
    return true;
}

} // namespace presets
