// Where `tavictl render` writes: 16-bit stereo 48 kHz WAV. A regular file (or a new one) is
// written under a temporary name beside it (beside a symbolic link's target, the link kept)
// and renamed over it at the end, so a failed or interrupted run leaves no partial output and
// no other file is touched. Anything else (a FIFO, /dev/null, a terminal) is written through
// as it is, never replaced.
#pragma once

#include <cstdint>
#include <string>

class WavOutput {
public:
    // Resolves path against the current folder now (the folder may change later: a plug-in
    // may call chdir). Does not touch the file system beyond looking.
    explicit WavOutput(const std::string& path);
    ~WavOutput();
    WavOutput(const WavOutput&) = delete;
    WavOutput& operator=(const WavOutput&) = delete;

    // Opens the temporary file, or the output itself when it is written through; frames is
    // what the header announces where it cannot be corrected afterwards. False with errno set.
    bool Open(std::int64_t frames);
    bool Write(const std::int16_t* interleaved, std::int64_t frames);
    // Completes the header and renames the temporary file into place. False with errno set.
    bool Commit();
    // Removes the temporary file (a written-through output keeps what it got).
    void Abandon();

    // The temporary file's path as a C string that stays valid until Commit or Abandon, for a
    // signal handler that must remove it without allocating; empty when there is none.
    const char* TemporaryPath() const { return temporary_.c_str(); }
    bool WritesThrough() const { return through_; }
    const std::string& Path() const { return path_; }

private:
    std::string path_;      // as resolved: absolute, a link's target
    std::string temporary_; // beside path_, while open
    bool through_ = false;
    int fd_ = -1;
    std::int64_t written_ = 0; // frames
};
