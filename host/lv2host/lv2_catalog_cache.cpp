/*
 * Keeps the LV2 listing on disk between runs and decides when it still holds. Fingerprint hashes
 * what every entry depends on. FindBundles walks the search folders, keeps each bundle once by its
 * canonical path, and stamps it by hashing the names, times, sizes and inodes of everything
 * inside. ReadCache and WriteCache move a Catalog to and from a tab-separated text file. The file
 * holds kMagic and the fingerprint, then bundle lines before plugin lines (which refer to bundles
 * by position), each plugin's preset lines after it, and a closing end line; a file without that
 * line is refused.
 */
#include "lv2_catalog_cache.h"

#include "CLv2Host.h"

#include <lilv/lilv.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace lv2catalog {
namespace {

namespace fs = std::filesystem;

// The cache file's first line: ReadCache refuses any other, and it is hashed into the fingerprint
// as well.
constexpr const char* kMagic = "tavi-lv2-catalog 3";
// Counted up whenever the host judges or lists plug-ins differently (which it refuses and why,
// its programs).
constexpr int kJudgement = 2;
// Far beyond the listing of every plug-in Debian packages (about 100 kB).
constexpr off_t kMaxCacheBytes = 64 << 20;

// FNV-1a over bytes fed in order, so the same facts fed in another order give another value.
struct Hash {
    std::uint64_t value = 1469598103934665603ull; // FNV-1a
    void Add(const void* data, std::size_t size) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < size; ++i) value = (value ^ p[i]) * 1099511628211ull;
    }
    // The terminating NUL is hashed too, so "ab" then "c" and "a" then "bc" give different values.
    void Add(const std::string& text) { Add(text.c_str(), text.size() + 1); }
    // A file or folder by name, time and size (a folder's time changes as entries come and go).
    void AddStat(const std::string& path) {
        struct stat st {};
        // The path goes in even when stat fails, so a file that vanished changes the hash just as
        // a changed one does.
        Add(path);
        if (stat(path.c_str(), &st) != 0) return;
        // The inode is counted as well, so a file replaced by another with the same time and size
        // still changes the stamp.
        const std::int64_t facts[] = {st.st_mtim.tv_sec, st.st_mtim.tv_nsec, static_cast<std::int64_t>(st.st_size),
                                      static_cast<std::int64_t>(st.st_ino)};
        Add(facts, sizeof facts);
    }
};

// Every entry under a bundle, in a stable order.
void AddBundle(Hash& hash, const fs::path& bundle) {
    std::vector<std::string> paths;
    std::error_code ec;
    // Unreadable entries are skipped and an error ends the walk with what was gathered; sorting
    // then makes the hash independent of the order the directory returns.
    for (auto it = fs::recursive_directory_iterator(bundle, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        paths.push_back(it->path().string());
    std::sort(paths.begin(), paths.end());
    hash.AddStat(bundle.string());
    for (const auto& path : paths) hash.AddStat(path);
}

std::string Canonical(const fs::path& path) {
    std::error_code ec;
    const fs::path real = fs::canonical(path, ec);
    // An empty result marks a path that cannot be resolved, and FindBundles drops it.
    return ec ? std::string() : real.string();
}

void AddBundles(const SearchFolder& folder, std::vector<fs::path>& bundles) {
    std::error_code ec;
    if (!fs::is_directory(folder.path, ec)) return;
    std::vector<fs::path> found;
    if (folder.recursive) {
        // Plug-in folders hold VST 2 files too: only the bundles count.
        for (auto it = fs::recursive_directory_iterator(folder.path, fs::directory_options::skip_permission_denied, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            // Only directories named "*.lv2" count; recursion into one stops at once, so a "*.lv2"
            // folder nested inside a bundle is not counted as a second bundle.
            if (!it->is_directory(ec) || it->path().extension() != ".lv2") continue;
            found.push_back(it->path());
            it.disable_recursion_pending();
        }
    } else {
        // Any folder with a manifest, as lilv reads them; others there (a cache, say) may change at will.
        for (auto it = fs::directory_iterator(folder.path, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
            if (it->is_directory(ec) && fs::is_regular_file(it->path() / "manifest.ttl", ec)) found.push_back(it->path());
    }
    // Sorted within each folder only, so the folders keep the order they were given in.
    std::sort(found.begin(), found.end());
    bundles.insert(bundles.end(), found.begin(), found.end());
}

std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        // Tabs and newlines separate fields and lines in the cache, so they and the backslash
        // itself are written as two-character escapes that Unescape reverses.
        if (c == '\\')
            out += "\\\\";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string Unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash that ends the text is kept as it is; any other escaped character stands for
        // itself, so a doubled backslash gives one.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        out += c == 't' ? '\t' : c == 'n' ? '\n' : c;
    }
    return out;
}

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, '\t')) fields.push_back(Unescape(field));
    // getline yields no field after a final tab: a plugin line with no sources ends in one, and
    // this adds the empty eighth field it would otherwise lose.
    if (!line.empty() && line.back() == '\t') fields.emplace_back();
    return fields;
}

// Class URIs hold no spaces: a list of them is kept space-separated in one field.
std::string Joined(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& word : words) out += (out.empty() ? "" : " ") + word;
    return out;
}

std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::stringstream in(text);
    std::string word;
    while (in >> word) words.push_back(word);
    return words;
}

// Only a regular file of a sane size: a FIFO put there would block the listing for good, a
// device or a huge file would be read for nothing.
bool ReadRegularFile(const std::string& file, std::string& text) {
    // O_NONBLOCK keeps open from waiting on a FIFO; the type and size are then checked on the
    // opened file itself.
    const int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxCacheBytes;
    while (ok) {
        char buffer[65536];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        // An interrupted read is retried; zero means end of file and success, any other negative
        // result a failure.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
        // Checked again while reading, as the file may grow after fstat.
        ok = text.size() <= static_cast<std::size_t>(kMaxCacheBytes);
    }
    close(fd);
    return ok;
}

} // namespace

std::uint64_t Fingerprint(const std::vector<SearchFolder>& folders) {
    Hash hash;
    // What the listing is made of, not the program reading it: every program of Tavi shares one
    // cache. The format, how plug-ins are judged, the features offered, and lilv's library.
    hash.Add(kMagic);
    // The judgement counter goes in as raw bytes, so raising it makes every cache written before
    // no longer match.
    hash.Add(&kJudgement, sizeof kJudgement);
    for (const auto& feature : CLv2Host::SupportedFeatures()) hash.Add(feature);
    Dl_info lilv{};
    // dladdr finds the file lilv was loaded from, and stamping it makes a replaced lilv library
    // discard the cache; when it cannot be found, the library counts for nothing.
    if (dladdr(reinterpret_cast<void*>(&lilv_world_new), &lilv) && lilv.dli_fname) hash.AddStat(lilv.dli_fname);
    for (const auto& folder : folders) {
        // Folders by name and depth only: what they hold is judged per bundle by FindBundles.
        hash.Add(folder.path);
        hash.Add(&folder.recursive, sizeof folder.recursive);
    }
    return hash.value;
}

std::vector<Bundle> FindBundles(const std::vector<SearchFolder>& folders) {
    std::vector<fs::path> found;
    for (const auto& folder : folders) AddBundles(folder, found);
    std::vector<Bundle> bundles;
    std::set<std::string> seen;
    for (const auto& path : found) {
        // The canonical path folds symlinked and repeated finds into one bundle; the first find
        // keeps its place in search order.
        Bundle bundle{Canonical(path), 0};
        if (bundle.path.empty() || !seen.insert(bundle.path).second) continue;
        Hash hash;
        AddBundle(hash, bundle.path);
        bundle.stamp = hash.value;
        bundles.push_back(std::move(bundle));
    }
    return bundles;
}

bool ReadCache(const std::string& file, Catalog& catalog) {
    std::string text;
    if (!ReadRegularFile(file, text)) return false;
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != kMagic) return false;
    // Everything is parsed into this local Catalog and moved into catalog only at the end, so any
    // failure leaves the caller's catalog untouched.
    Catalog read;
    if (!std::getline(in, line)) return false;
    try {
        read.fingerprint = std::stoull(line);
    } catch (const std::exception&) {
        return false;
    }
    bool ended = false;
    while (std::getline(in, line)) {
        const auto fields = Fields(line);
        if (fields.size() == 3 && fields[0] == "bundle") {
            Bundle bundle{fields[1], 0};
            try {
                bundle.stamp = std::stoull(fields[2]);
            } catch (const std::exception&) {
                return false;
            }
            read.bundles.push_back(std::move(bundle));
        } else if (fields.size() == 8 && fields[0] == "plugin") {
            // Fields follow Entry's member order: uri, name, refusal, presets left empty for the
            // preset lines that follow, maker, classes, parent classes.
            read.entries.push_back({fields[1], fields[2], fields[3], {}, fields[4], Words(fields[5]), Words(fields[6])});
            read.sources.emplace_back();
            for (const auto& number : Words(fields[7])) {
                const std::size_t at = std::strtoul(number.c_str(), nullptr, 10);
                // Sources are positions among the bundle lines read so far, so a number beyond
                // them rejects the whole file.
                if (at >= read.bundles.size()) return false;
                read.sources.back().push_back(read.bundles[at].path);
            }
        } else if (fields.size() == 2 && fields[0] == "preset" && !read.entries.empty()) {
            read.entries.back().presets.push_back(fields[1]);
        } else if (fields.size() == 1 && fields[0] == "end") {
            ended = true;
            break;
        } else {
            return false;
        }
    }
    if (!ended) return false; // cut short
    catalog = std::move(read);
    return true;
}

bool WriteCache(const std::string& file, const Catalog& catalog) {
    std::error_code ec;
    const fs::path target(file);
    if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
    // The temporary name carries the process ID, so two programs writing at once do not share one
    // temporary file; it sits in the target's folder, so the rename below stays within one file
    // system.
    const std::string temporary = file + ".tmp" + std::to_string(getpid());
    {
        std::map<std::string, std::size_t> numbers;
        std::ofstream out(temporary, std::ios::trunc);
        out << kMagic << '\n' << catalog.fingerprint << '\n';
        for (const Bundle& b : catalog.bundles) {
            // Each bundle's number is its line position, which ReadCache uses to resolve sources;
            // a source bundle missing from catalog.bundles is left out of the entry's list.
            numbers.emplace(b.path, numbers.size());
            out << "bundle\t" << Escape(b.path) << '\t' << b.stamp << '\n';
        }
        for (std::size_t i = 0; i < catalog.entries.size(); ++i) {
            const Entry& e = catalog.entries[i];
            std::string sources;
            if (i < catalog.sources.size())
                for (const auto& bundle : catalog.sources[i])
                    if (auto found = numbers.find(bundle); found != numbers.end())
                        sources += (sources.empty() ? "" : " ") + std::to_string(found->second);
            out << "plugin\t" << Escape(e.uri) << '\t' << Escape(e.name) << '\t' << Escape(e.refusal) << '\t'
                << Escape(e.maker) << '\t' << Escape(Joined(e.classes)) << '\t' << Escape(Joined(e.parentClasses))
                << '\t' << sources << '\n';
            for (const auto& preset : e.presets) out << "preset\t" << Escape(preset) << '\n';
        }
        out << "end\n";
        out.flush();
        // A write error, seen in the stream's state after the flush, discards the temporary file
        // and leaves the old cache in place.
        if (!out) {
            std::remove(temporary.c_str());
            return false;
        }
    }
    // Replacing the file by rename means a reader finds either the old cache or the complete new
    // one.
    if (std::rename(temporary.c_str(), file.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace lv2catalog
