#include "profile_ini.h"
#include "places.h"

#include <cerrno>
#include <cstring>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace profile {
namespace {

namespace fs = std::filesystem;

struct Document {
    std::vector<std::string> lines; // without their '\n'; a '\r' before it stays in the line
    bool endsWithNewline = false;
    bool crlf = false;
    bool bom = false; // a UTF-8 byte-order mark before the first line (editors on Windows add one)
};

constexpr char kBom[] = "\xEF\xBB\xBF";

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

std::string Trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

bool EqualNoCase(const std::string& a, const char* b) {
    std::size_t i = 0;
    for (; i < a.size() && b[i]; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return i == a.size() && !b[i];
}

// Missing file: an empty document. Present but not a regular file of a sane size (a folder, a
// FIFO that would block, a device, no permission): nothing.
std::optional<Document> Load(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return Document{};
        return std::nullopt;
    }
    std::string text;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= static_cast<off_t>(kMaxFileSize);
    while (ok) {
        char buffer[8192];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        ok = text.size() <= kMaxFileSize;
    }
    close(fd);
    if (!ok) return std::nullopt;
    Document doc;
    // The mark is no part of the first line: left there it would hide the first section.
    std::size_t start = 0;
    if (text.compare(0, 3, kBom) == 0) {
        doc.bom = true;
        start = 3;
    }
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string::npos) {
            doc.lines.push_back(text.substr(start));
            break;
        }
        doc.lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    // Asked of the text itself: start is past every line break by now.
    doc.endsWithNewline = text.size() > (doc.bom ? 3u : 0u) && text.back() == '\n';
    doc.crlf = !doc.lines.empty() && !doc.lines[0].empty() && doc.lines[0].back() == '\r';
    return doc;
}

// "[name]" (blanks allowed around and inside the brackets): the name, else nothing.
std::optional<std::string> SectionName(const std::string& line) {
    std::string t = Trim(line);
    if (t.empty() || t[0] != '[') return std::nullopt;
    std::size_t close = t.find(']');
    if (close == std::string::npos) return std::nullopt;
    return Trim(t.substr(1, close - 1));
}

struct Place {
    int section = -1;   // line of the section header
    int sectionEnd = 0; // one past its last line
    int key = -1;       // line of the key
};

Place Find(const Document& doc, const char* section, const char* key) {
    Place p;
    const int n = static_cast<int>(doc.lines.size());
    for (int i = 0; i < n; ++i) {
        auto name = SectionName(doc.lines[i]);
        if (!name || !EqualNoCase(*name, section)) continue;
        p.section = i;
        p.sectionEnd = n;
        for (int j = i + 1; j < n; ++j) {
            if (SectionName(doc.lines[j])) {
                p.sectionEnd = j;
                break;
            }
            const std::string& line = doc.lines[j];
            std::size_t eq = line.find('=');
            if (p.key < 0 && EqualNoCase(Trim(line.substr(0, eq)), key)) p.key = j;
        }
        return p;
    }
    return p;
}

std::string ValueOf(const std::string& line) {
    std::size_t eq = line.find('=');
    if (eq == std::string::npos) return {};
    std::string v = Trim(line.substr(eq + 1));
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    return v;
}

std::optional<std::string> Lookup(const char* section, const char* key, const std::string& path) {
    auto doc = Load(path);
    if (!doc) return std::nullopt;
    Place p = Find(*doc, section, key);
    if (p.key < 0) return std::nullopt;
    return ValueOf(doc->lines[p.key]);
}

// Cut to at most max bytes without splitting a UTF-8 sequence.
std::string CutUtf8(std::string s, std::size_t max) {
    if (s.size() <= max) return s;
    std::size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    s.resize(end);
    return s;
}

} // namespace

std::string GetString(const char* section, const char* key, const char* def, const std::string& path) {
    auto v = Lookup(section, key, path);
    return CutUtf8(v ? *v : std::string(def), kMaxString);
}

int GetInt(const char* section, const char* key, int def, const std::string& path) {
    auto v = Lookup(section, key, path);
    if (!v || v->empty()) return def;
    const std::string& s = *v;
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    std::uint32_t value = 0; // wraps as the classic parse does
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
        value = value * 10u + static_cast<std::uint32_t>(s[i] - '0');
    if (negative) value = 0u - value;
    return static_cast<int>(value);
}

namespace {

// Sets key in section within doc (see WriteString).
void Apply(Document& doc, const char* section, const char* key, const std::string& value) {
    const std::string eol = doc.crlf ? "\r" : "";
    // A value cannot span lines: anything from a line break on would become lines of its own.
    std::string v = value.substr(0, value.find_first_of("\r\n"));
    Place p = Find(doc, section, key);
    if (p.key >= 0) {
        std::string& line = doc.lines[p.key];
        std::size_t eq = line.find('=');
        line = Trim(line.substr(0, eq)) + "=" + v + eol;
    } else if (p.section >= 0) {
        int at = p.sectionEnd;
        while (at > p.section + 1 && Trim(doc.lines[at - 1]).empty()) --at;
        doc.lines.insert(doc.lines.begin() + at, std::string(key) + "=" + v + eol);
        doc.endsWithNewline = true;
    } else {
        if (!doc.lines.empty() && !Trim(doc.lines.back()).empty()) doc.lines.push_back(eol);
        // Appended piece by piece: GCC 12 at -O3 reports a false -Wrestrict on "[" + std::string(...).
        std::string header = "[";
        header.append(section).append("]").append(eol);
        doc.lines.push_back(std::move(header));
        doc.lines.push_back(std::string(key) + "=" + v + eol);
        doc.endsWithNewline = true;
    }
}

std::string Text(const Document& doc) {
    std::string text = doc.bom ? kBom : "";
    for (std::size_t i = 0; i < doc.lines.size(); ++i) {
        text += doc.lines[i];
        if (i + 1 < doc.lines.size() || doc.endsWithNewline) text += '\n';
    }
    return text;
}

// The file a write replaces: a symbolic link's final target (the link itself stays), also
// when that target does not exist yet (a dangling link is written through, not replaced).
std::string Target(const std::string& path) {
    std::error_code ec;
    fs::path at = path;
    for (int hops = 0; hops < 40 && fs::is_symlink(at, ec); ++hops) {
        const fs::path next = fs::read_symlink(at, ec);
        if (ec) break;
        at = next.is_absolute() ? next : at.parent_path() / next;
    }
    fs::path target = fs::weakly_canonical(at, ec);
    return ec || target.empty() ? path : target.string();
}

bool WriteAll(int fd, const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// The whole text into a new file beside target, flushed to disk, then renamed over it: a full
// disk, a crash or a power cut leaves either the old file or the new one, never a mix.
bool Replace(const std::string& target, const std::string& text, std::string& error) {
    struct stat old {};
    const bool exists = stat(target.c_str(), &old) == 0;
    // A file the user made read-only stays as it is, as a write in place would have.
    if (exists && access(target.c_str(), W_OK) != 0) {
        error = std::strerror(errno);
        return false;
    }
    // The user's config folder (an installed Tavi's) may not exist yet.
    if (!exists) {
        const fs::path parent = fs::path(target).parent_path();
        std::error_code ec;
        if (!parent.empty() && !fs::exists(parent, ec)) fs::create_directories(parent, ec);
    }
    std::string temp = target + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    mode_t mode = 0666;
    if (exists) {
        mode = old.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode &= ~mask;
    }
    bool ok = fchmod(fd, mode) == 0 && WriteAll(fd, text) && fsync(fd) == 0;
    if (!ok) error = std::strerror(errno);
    if (close(fd) != 0 && ok) {
        error = std::strerror(errno);
        ok = false;
    }
    if (ok && rename(temp.c_str(), target.c_str()) != 0) {
        error = std::strerror(errno);
        ok = false;
    }
    if (!ok) unlink(temp.c_str());
    return ok;
}

} // namespace

Writer::Writer(std::string path) : path_(std::move(path)) {
    auto loaded = Load(path_);
    readable_ = loaded.has_value();
    if (!loaded) return;
    lines_ = std::move(loaded->lines);
    endsWithNewline_ = loaded->endsWithNewline;
    crlf_ = loaded->crlf;
    bom_ = loaded->bom;
}

void Writer::Set(const char* section, const char* key, const std::string& value) {
    Document doc{std::move(lines_), endsWithNewline_, crlf_, bom_};
    Apply(doc, section, key, value);
    lines_ = std::move(doc.lines);
    endsWithNewline_ = doc.endsWithNewline;
    changed_ = true;
}

void Writer::Remove(const char* section, const char* key) {
    Document doc{std::move(lines_), endsWithNewline_, crlf_, bom_};
    const Place p = Find(doc, section, key);
    if (p.key >= 0) {
        doc.lines.erase(doc.lines.begin() + p.key);
        changed_ = true;
    }
    lines_ = std::move(doc.lines);
}

bool ReplaceFile(const std::string& path, const std::string& bytes, std::string& error) {
    return Replace(Target(path), bytes, error);
}

bool Writer::Commit() {
    error_.clear();
    if (!readable_) {
        // Never written over: what is there may be the user's, and is not a settings file.
        error_ = "it exists but is not a readable settings file of at most 4 MB";
        return false;
    }
    if (!changed_) return true;
    if (!Replace(Target(path_), Text(Document{lines_, endsWithNewline_, crlf_, bom_}), error_)) return false;
    changed_ = false;
    return true;
}

std::string SetAsideIfTooLarge(const std::string& path) {
    const std::string target = Target(path);
    struct stat st {};
    if (stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= static_cast<off_t>(kMaxFileSize))
        return {};
    const std::string aside = target + ".too-large";
    return rename(target.c_str(), aside.c_str()) == 0 ? aside : std::string();
}

bool WriteString(const char* section, const char* key, const std::string& value, const std::string& path) {
    Writer writer(path);
    writer.Set(section, key, value);
    return writer.Commit();
}

std::string ConfigPath() {
    const fs::path file = places::Current().configFile;
    if (file.is_absolute()) return file.string();
    std::error_code ec;
    fs::path dir = fs::current_path(ec);
    if (ec) dir = ".";
    return (dir / file).string();
}

} // namespace profile
