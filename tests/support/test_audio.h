// Sound files and levels for tests that check what went through a plug-in or the stream.
#pragma once

#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <vector>

namespace testaudio {

// Every sample of a sound file as 16-bit, interleaved; info (if given) receives its format.
// Empty when the file cannot be read.
inline std::vector<short> ReadWav(const std::filesystem::path& path, SF_INFO* info = nullptr) {
    SF_INFO local{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &local);
    if (info) *info = local;
    if (!f) return {};
    std::vector<short> samples(static_cast<std::size_t>(local.frames * local.channels));
    sf_read_short(f, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(f);
    return samples;
}

// Writes interleaved samples, 16-bit WAV unless format says otherwise; false on failure.
inline bool WriteWav(const std::filesystem::path& path, int rate, int channels,
                     const std::vector<short>& samples, int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    const auto written = sf_write_short(f, samples.data(), static_cast<sf_count_t>(samples.size()));
    return sf_close(f) == 0 && written == static_cast<sf_count_t>(samples.size());
}

// Root mean square of v[from], v[from + step], ... below to (and below the end).
inline double Rms(const std::vector<short>& v, std::size_t from, std::size_t to, std::size_t step = 1) {
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t i = from; i < to && i < v.size(); i += step, ++n) sum += double(v[i]) * v[i];
    return n ? std::sqrt(sum / double(n)) : 0.0;
}

} // namespace testaudio
