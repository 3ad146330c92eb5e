/*
 * Carries a plug-in's saved state together with the files it wrote beside it as one blob. Collect
 * reads a state folder's regular files into memory, and Pack lays them after the turtle text
 * behind kMagic as length-prefixed fields. Unpack takes such a blob apart again, and Write puts
 * files back under a folder; HasFiles tells a blob of this kind by its magic. Names are checked by
 * SafeName in Unpack and Write, and sizes against kMaxBytes and kMaxFiles in Collect, Pack and
 * Unpack.
 */
#include "lv2_state_files.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace lv2state {

namespace {

// The newline is part of the magic; kMagicSize leaves out only the array's terminating NUL.
constexpr char kMagic[] = "TAVI-LV2-STATE-FILES\n";
constexpr std::size_t kMagicSize = sizeof kMagic - 1;

// Least significant byte first whatever the machine's byte order; Reader::U32 reads it back the
// same way.
void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void PutBytes(std::vector<std::uint8_t>& out, const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    out.insert(out.end(), p, p + size);
}

// Reads from a blob, refusing anything beyond its end.
struct Reader {
    const std::vector<std::uint8_t>& blob;
    std::size_t at;
    bool U32(std::uint32_t& v) {
        // Compares the remaining length instead of computing at plus the size, so no sum can wrap;
        // at never passes blob.size().
        if (blob.size() - at < 4) return false;
        v = 0;
        for (int i = 0; i < 4; ++i) v |= std::uint32_t{blob[at + i]} << (8 * i);
        at += 4;
        return true;
    }
    bool Bytes(std::uint32_t size, const std::uint8_t*& p) {
        if (blob.size() - at < size) return false;
        p = blob.data() + at;
        at += size;
        return true;
    }
};

} // namespace

bool HasFiles(const std::vector<std::uint8_t>& blob) {
    return blob.size() >= kMagicSize && std::memcmp(blob.data(), kMagic, kMagicSize) == 0;
}

bool SafeName(const std::string& name) {
    if (name.empty() || name.size() > 4096 || name.front() == '/' || name.find('\0') != std::string::npos) return false;
    std::size_t start = 0;
    // Splits on each slash and refuses any empty, "." or ".." part: "a/b.wav" passes, while
    // "a//b", "a/" and "../x" fail.
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find('/', start), name.size());
        const std::string part = name.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

bool Collect(const std::string& dir, std::vector<File>& files) {
    namespace fs = std::filesystem;
    files.clear();
    std::size_t total = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // Symbolic links are skipped, so nothing outside the folder is gathered through one.
        if (it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
        const std::uintmax_t size = it->file_size(ec);
        if (ec) return false;
        total += size;
        // The limits are checked before each file is read, so an oversized folder fails without
        // reading the rest.
        if (total > kMaxBytes || files.size() >= kMaxFiles) return false;
        // Names are relative to dir and use forward slashes, as SafeName and Write expect.
        File file{it->path().lexically_relative(dir).generic_string(), {}};
        std::ifstream in(it->path(), std::ios::binary);
        file.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // A read error other than reaching the end fails the whole collection.
        if (!in && !in.eof()) return false;
        files.push_back(std::move(file));
    }
    if (ec) return false;
    // Sorted by name, so the same folder contents pack to the same bytes whatever order the
    // directory gave.
    std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.name < b.name; });
    return true;
}

bool Pack(const std::vector<std::uint8_t>& turtle, const std::vector<File>& files, std::vector<std::uint8_t>& blob) {
    // Each 8 is two 32-bit lengths: the turtle length and the file count, then each file's name
    // length and byte count.
    std::size_t total = kMagicSize + 8 + turtle.size();
    for (const File& file : files) total += 8 + file.name.size() + file.bytes.size();
    // When the limits would be passed, the function fails before blob is cleared, so blob keeps
    // what it held.
    if (total > kMaxBytes || files.size() > kMaxFiles) return false;
    blob.clear();
    blob.reserve(total);
    PutBytes(blob, kMagic, kMagicSize);
    PutU32(blob, static_cast<std::uint32_t>(turtle.size()));
    PutBytes(blob, turtle.data(), turtle.size());
    PutU32(blob, static_cast<std::uint32_t>(files.size()));
    for (const File& file : files) {
        PutU32(blob, static_cast<std::uint32_t>(file.name.size()));
        PutBytes(blob, file.name.data(), file.name.size());
        PutU32(blob, static_cast<std::uint32_t>(file.bytes.size()));
        PutBytes(blob, file.bytes.data(), file.bytes.size());
    }
    return true;
}

bool Unpack(const std::vector<std::uint8_t>& blob, std::vector<std::uint8_t>& turtle, std::vector<File>& files) {
    turtle.clear();
    files.clear();
    if (!HasFiles(blob) || blob.size() > kMaxBytes) return false;
    Reader in{blob, kMagicSize};
    std::uint32_t size = 0, count = 0;
    const std::uint8_t* p = nullptr;
    // The fields are read in the order Pack wrote them; any length running past the end fails.
    if (!in.U32(size) || !in.Bytes(size, p)) return false;
    turtle.assign(p, p + size);
    if (!in.U32(count) || count > kMaxFiles) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        File file;
        if (!in.U32(size) || !in.Bytes(size, p)) return false;
        file.name.assign(reinterpret_cast<const char*>(p), size);
        // A bad name fails the whole blob here, before anything can be written.
        if (!SafeName(file.name)) return false;
        if (!in.U32(size) || !in.Bytes(size, p)) return false;
        file.bytes.assign(p, p + size);
        files.push_back(std::move(file));
    }
    // Bytes left after the last file make the blob invalid.
    return in.at == blob.size();
}

bool Write(const std::string& dir, const std::vector<File>& files) {
    namespace fs = std::filesystem;
    for (const File& file : files) {
        // Each name is checked again, since Write may get files that never passed through Unpack.
        if (!SafeName(file.name)) return false;
        const fs::path path = fs::path(dir) / file.name;
        std::error_code ec;
        // Parent folders are made for names that hold slashes, such as "samples/a.wav".
        fs::create_directories(path.parent_path(), ec);
        if (ec) return false;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(file.bytes.data()), static_cast<std::streamsize>(file.bytes.size()));
        if (!out) return false;
    }
    return true;
}

} // namespace lv2state
