/*
 * Reads and writes Config.ini as a list of lines, loading the whole file afresh on every call, so
 * nothing is kept between calls. Find locates a section's header, the end of its lines and the
 * first line whose key matches. GetString and GetInt read through Lookup and ValueOf, while
 * WriteString edits or inserts one line and writes the whole text back. Only the first section
 * with a matching name is searched, so keys in a later section of that name are neither read nor
 * written.
 */
#include "ProfileIni.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>
#include <vector>

namespace profile {
namespace {

namespace fs = std::filesystem;

// One file as lines; endsWithNewline decides whether the last line gets its '\n' back on writing,
// and crlf whether new lines get a '\r'.
struct Document {
    std::vector<std::string> lines; // without their '\n'; a '\r' before it stays in the line
    bool endsWithNewline = false;
    bool crlf = false;
};

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

std::string Trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// ASCII case only: "VST" equals "vst", but "Vst2" does not equal "Vst", as both strings must end
// together.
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

// Missing file: an empty document. Present but unreadable (a folder, no permission): nothing.
std::optional<Document> Load(const std::string& path) {
    std::error_code ec;
    auto status = fs::status(path, ec);
    if (ec || status.type() == fs::file_type::not_found) return Document{};
    if (status.type() != fs::file_type::regular) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream all;
    all << in.rdbuf();
    if (in.bad()) return std::nullopt;
    const std::string text = all.str();
    Document doc;
    std::size_t start = 0;
    // Splits on '\n' only; text after the last break becomes a final line, and a trailing break
    // adds no empty line: "a\nb\n" gives two lines.
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string::npos) {
            doc.lines.push_back(text.substr(start));
            break;
        }
        doc.lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    doc.endsWithNewline = !text.empty() && text.back() == '\n';
    // Decided by the first line alone; every line written later gets a '\r' when it is set.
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
            // A line without '=' is compared whole, so a bare "Vst" line counts as the key with an
            // empty value; only the first match in the section is kept.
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
    // A value in matching double or single quotes loses them, so "x" gives x; mismatched quotes
    // stay as they are.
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
    // Digits stop at the first non-digit: "-12ms" reads as -12, and "4294967297" wraps to 1.
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
        value = value * 10u + static_cast<std::uint32_t>(s[i] - '0');
    if (negative) value = 0u - value;
    return static_cast<int>(value);
}

bool WriteString(const char* section, const char* key, const std::string& value, const std::string& path) {
    auto loaded = Load(path);
    // An unreadable file is never written; a missing one loads as empty and is created by the
    // write.
    if (!loaded) return false;
    Document doc = std::move(*loaded);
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
    } else {
        if (!doc.lines.empty() && !doc.endsWithNewline) doc.endsWithNewline = true;
        // A blank line separates the new section from the text before it, unless the file already
        // ends in one.
        if (!doc.lines.empty() && !Trim(doc.lines.back()).empty()) doc.lines.push_back(eol);
        doc.lines.push_back("[" + std::string(section) + "]" + eol);
        doc.lines.push_back(std::string(key) + "=" + v + eol);
    }
    std::string text;
    for (std::size_t i = 0; i < doc.lines.size(); ++i) {
        text += doc.lines[i];
        // When a line was added (no key found), the last line always gets its '\n', even in a file
        // that ended without one.
        if (i + 1 < doc.lines.size() || doc.endsWithNewline || p.key < 0) text += '\n';
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << text;
    out.flush();
    return static_cast<bool>(out);
}

// Relative to the working directory at the time of the call; "." when that cannot be read.
std::string ConfigPath() {
    std::error_code ec;
    fs::path dir = fs::current_path(ec);
    if (ec) dir = ".";
    return (dir / "Config.ini").string();
}

} // namespace profile
