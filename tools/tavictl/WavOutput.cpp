/*
 * Writes 16-bit stereo 48 kHz PCM WAV, either through a temporary file renamed into place or
 * straight into a target that is not a regular file. The constructor resolves the path once. Open
 * writes a header announcing the expected frames, and Write appends little-endian samples and
 * counts frames. Commit rewrites the header with the real count (temporary files only), closes,
 * and renames. A failed Commit calls Abandon, and so does the destructor; Abandon closes and
 * unlinks the temporary file.
 */
#include "WavOutput.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr int kBytesPerFrame = 2 * kChannels;
constexpr std::size_t kHeaderSize = 44;

void Put32(unsigned char* p, std::uint32_t v) {
    // RIFF is little-endian: 0x11223344 is stored as 44 33 22 11.
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void Put16(unsigned char* p, std::uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

// The canonical 44-byte header of 16-bit PCM; sizes beyond the format's 32 bits saturate.
void Header(unsigned char* h, std::int64_t frames) {
    // This is the largest data size whose RIFF size (36 + data) still fits in 32 bits, and
    // negative frames count as zero. For example, 48000 frames give 192000 data bytes and a RIFF
    // size of 192036.
    const std::uint64_t limit = 0xFFFFFFFFu - 36;
    const auto data = static_cast<std::uint32_t>(std::min<std::uint64_t>(
        static_cast<std::uint64_t>(std::max<std::int64_t>(frames, 0)) * kBytesPerFrame, limit));
    std::copy_n("RIFF", 4, h);
    Put32(h + 4, 36 + data);
    std::copy_n("WAVEfmt ", 8, h + 8);
    Put32(h + 16, 16);
    Put16(h + 20, 1); // PCM
    Put16(h + 22, kChannels);
    Put32(h + 24, kRate);
    Put32(h + 28, kRate * kBytesPerFrame);
    Put16(h + 32, kBytesPerFrame);
    Put16(h + 34, 16);
    std::copy_n("data", 4, h + 36);
    Put32(h + 40, data);
}

bool WriteAll(int fd, const unsigned char* p, std::size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        // A write interrupted by a signal is retried. A zero-byte write counts as failure, so the
        // loop cannot spin.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

WavOutput::WavOutput(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path resolved = fs::absolute(path, ec);
    // If the current folder cannot be determined, the path is used as given.
    if (ec) resolved = path;
    // A link is followed to its target, so the file replaced is the target and the link stays.
    fs::path target = fs::weakly_canonical(resolved, ec);
    path_ = (ec || target.empty() ? resolved : target).string();
    struct stat st {};
    // Anything that exists and is not a regular file is written through. A missing path counts as
    // regular and gets a temporary file.
    through_ = stat(path_.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

WavOutput::~WavOutput() {
    Abandon();
}

bool WavOutput::Open(std::int64_t frames) {
    if (through_) {
        // A FIFO without a reader would block the open: say so rather than hang without a word.
        fd_ = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0 && errno == ENXIO) {
            std::fprintf(stderr, "tavictl: waiting for a reader of %s\n", path_.c_str());
            fd_ = open(path_.c_str(), O_WRONLY | O_CLOEXEC);
        }
        if (fd_ < 0) return false;
        // The descriptor is made blocking again, because a full pipe would otherwise give EAGAIN,
        // which WriteAll treats as failure.
        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    } else {
        std::string temporary = path_ + ".XXXXXX";
        fd_ = mkstemp(temporary.data());
        if (fd_ < 0) return false;
        temporary_ = temporary;
        // The umask can only be read by setting it, so it is set to 0 and restored at once.
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd_, 0666 & ~mask); // as an ordinary new file would be, not mkstemp's 0600
    }
    unsigned char header[kHeaderSize];
    Header(header, frames);
    return WriteAll(fd_, header, sizeof header);
}

bool WavOutput::Write(const std::int16_t* interleaved, std::int64_t frames) {
    if (fd_ < 0) return false;
    std::vector<unsigned char> bytes(static_cast<std::size_t>(frames) * kBytesPerFrame);
    // Samples are serialized little-endian whatever the host byte order; frames * 2 samples are
    // read from interleaved.
    for (std::size_t i = 0; i < bytes.size() / 2; ++i) Put16(&bytes[2 * i], static_cast<std::uint16_t>(interleaved[i]));
    if (!WriteAll(fd_, bytes.data(), bytes.size())) return false;
    written_ += frames;
    return true;
}

bool WavOutput::Commit() {
    if (fd_ < 0) return false;
    bool ok = true;
    if (!through_) {
        unsigned char header[kHeaderSize];
        Header(header, written_);
        // A written-through output cannot seek back, so its header keeps the count given to Open.
        ok = pwrite(fd_, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header);
    }
    const int saved = errno;
    ok = close(fd_) == 0 && ok;
    fd_ = -1;
    // The temporary file sits beside path_ so that rename stays within one file system and
    // replaces the file in one step.
    if (ok && !through_) ok = rename(temporary_.c_str(), path_.c_str()) == 0;
    if (!ok) {
        if (errno == 0) errno = saved;
        Abandon();
        return false;
    }
    // This stops the destructor's Abandon from unlinking anything under the old temporary name.
    temporary_.clear();
    return true;
}

void WavOutput::Abandon() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) {
        // The unlink result is ignored and errno is restored, so the caller still sees the error
        // that caused the abandon.
        const int saved = errno;
        unlink(temporary_.c_str());
        errno = saved;
    }
    temporary_.clear();
}
