// Offline rendering: a WAV file through the effect host block by block, as the stream carries it.
#include "Args.h"
#include "AudioBlock.h"
#include "PluginChoice.h"
#include "commands.h"

#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::atomic<bool> g_interrupted{false};
void OnInterrupt(int) {
    g_interrupted = true;
}

void Progress(sf_count_t done, sf_count_t total) {
    static int shown = -1;
    int percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
    if (percent == shown) return;
    shown = percent;
    char bar[41];
    int filled = percent * 40 / 100;
    for (int i = 0; i < 40; ++i) bar[i] = i < filled ? '#' : '.';
    bar[40] = 0;
    std::fprintf(stderr, "\r[%s] %3d%%", bar, percent);
    if (percent == 100) std::fputc('\n', stderr);
}

// Up to `frames` frames as 16-bit. Read on the +-1.0 scale: libsndfile hands float and double
// files to a 16-bit read unscaled, so a sample of 0.5 would come out as 0 or 1.
sf_count_t ReadFrames16(SNDFILE* in, int channels, std::int16_t* out, sf_count_t frames,
                        std::vector<float>& scratch) {
    scratch.resize(static_cast<std::size_t>(frames * channels));
    const sf_count_t got = sf_readf_float(in, scratch.data(), frames);
    for (sf_count_t i = 0; i < got * channels; ++i) {
        const long s = std::lround(scratch[static_cast<std::size_t>(i)] * 32768.0f);
        out[i] = static_cast<std::int16_t>(std::clamp(s, -32768L, 32767L));
    }
    return got;
}

struct Options {
    std::string plugin, program, input, output;
    long block = 480;
    long volume = 100;
    double tail = 0.0;
};

bool Parse(int argc, char** argv, Options& o) {
    args::Reader r(argc, argv);
    int files = 0;
    while (!r.Done()) {
        std::string a = r.Next();
        if (a == "--plugin" || a == "--program" || a == "--block" || a == "--volume" || a == "--tail") {
            auto v = r.Value(a);
            if (!v) return false;
            if (a == "--plugin") o.plugin = *v;
            if (a == "--program") o.program = *v;
            if (a == "--block") {
                auto n = args::ParseInt(*v, 1, IEffectHost::kMaxBlockSize);
                if (!n)
                    return args::Fail("--block needs a whole number of frames from 1 to " +
                                      std::to_string(IEffectHost::kMaxBlockSize));
                o.block = *n;
            }
            if (a == "--volume") {
                auto n = args::ParseInt(*v, 0, 100);
                if (!n) return args::Fail("--volume needs a percentage from 0 to 100");
                o.volume = *n;
            }
            if (a == "--tail") {
                auto s = args::ParseDouble(*v, 0.0, 600.0);
                if (!s) return args::Fail("--tail needs seconds from 0 to 600");
                o.tail = *s;
            }
        } else if (a.size() > 1 && a[0] == '-') {
            return args::Fail("render: unknown option " + a);
        } else {
            (files == 0 ? o.input : o.output) = a;
            if (++files > 2) return args::Fail("render takes one input and one output file");
        }
    }
    if (o.plugin.empty()) return args::Fail("render needs --plugin PATH");
    if (files != 2) return args::Fail("render needs an input and an output WAV file");
    return true;
}

} // namespace

int RunRenderCommand(int argc, char** argv) {
    Options o;
    if (!Parse(argc, argv, o)) return 2;

    SF_INFO inInfo{};
    SNDFILE* in = sf_open(o.input.c_str(), SFM_READ, &inInfo);
    if (!in) {
        args::Error("cannot read " + o.input + ": " + sf_strerror(nullptr));
        return 1;
    }
    auto closeIn = [&] { sf_close(in); };
    int type = inInfo.format & SF_FORMAT_TYPEMASK;
    if (type != SF_FORMAT_WAV && type != SF_FORMAT_WAVEX && type != SF_FORMAT_RF64) {
        closeIn();
        args::Error(o.input + " is not a WAV file");
        return 1;
    }
    if (inInfo.samplerate != audioblock::kSampleRate) {
        closeIn();
        args::Error(o.input + " is " + std::to_string(inInfo.samplerate) + " Hz; only 48000 Hz is supported");
        return 1;
    }
    if (inInfo.channels != 1 && inInfo.channels != 2) {
        closeIn();
        args::Error(o.input + " has " + std::to_string(inInfo.channels) + " channels; mono or stereo only");
        return 1;
    }

    std::unique_ptr<IEffectHost> loaded = LoadPluginWithProgram(o.plugin, o.program, PluginUse::kOffline);
    if (!loaded) {
        closeIn();
        return 1;
    }
    IEffectHost& host = *loaded;
    host.Setup(audioblock::kSampleRate, static_cast<std::int32_t>(o.block));

    // Written under a temporary name of its own beside the output and renamed at the end: a
    // failed or interrupted run leaves no partial output, and no other file is touched.
    std::string partial = o.output + ".XXXXXX";
    int fd = mkstemp(partial.data());
    if (fd < 0) {
        closeIn();
        args::Error("cannot write " + o.output + ": " + std::strerror(errno));
        return 1;
    }
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask); // as an ordinary new file would be, not mkstemp's 0600
    SF_INFO outInfo{};
    outInfo.samplerate = audioblock::kSampleRate;
    outInfo.channels = 2;
    outInfo.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* out = sf_open_fd(fd, SFM_WRITE, &outInfo, SF_TRUE);
    if (!out) {
        close(fd);
        std::remove(partial.c_str());
        closeIn();
        args::Error("cannot write " + o.output + ": " + sf_strerror(nullptr));
        return 1;
    }

    auto oldInt = std::signal(SIGINT, OnInterrupt);
    auto oldTerm = std::signal(SIGTERM, OnInterrupt);
    const bool showProgress = isatty(STDERR_FILENO);
    const sf_count_t tailFrames = static_cast<sf_count_t>(o.tail * audioblock::kSampleRate);
    const sf_count_t total = inInfo.frames + tailFrames;
    std::vector<std::int16_t> block(2 * static_cast<std::size_t>(o.block));
    std::vector<std::int16_t> mono(static_cast<std::size_t>(o.block));
    std::vector<float> scratch;
    sf_count_t done = 0, tailDone = 0;
    bool failed = false;
    while (!g_interrupted) {
        std::fill(block.begin(), block.end(), 0);
        sf_count_t frames = 0;
        if (inInfo.channels == 2) {
            frames = ReadFrames16(in, 2, block.data(), o.block, scratch);
        } else {
            frames = ReadFrames16(in, 1, mono.data(), o.block, scratch);
            for (sf_count_t i = 0; i < frames; ++i) block[2 * i] = block[2 * i + 1] = mono[i];
        }
        if (frames < o.block) {
            // After the input, the plug-in's tail (silence in) fills the rest.
            sf_count_t extra = std::min<sf_count_t>(o.block - frames, tailFrames - tailDone);
            tailDone += extra;
            frames += extra;
        }
        if (frames == 0) break;
        host.Process(block.data());
        audioblock::ApplyVolume(block.data(), block.size(), static_cast<int>(o.volume));
        if (sf_writef_short(out, block.data(), frames) != frames) {
            failed = true;
            break;
        }
        done += frames;
        if (showProgress) Progress(done, total);
    }
    if (sf_error(in) != SF_ERR_NO_ERROR) failed = true;
    std::signal(SIGINT, oldInt);
    std::signal(SIGTERM, oldTerm);
    closeIn();
    bool closed = sf_close(out) == 0;
    if (failed || !closed || g_interrupted) {
        std::remove(partial.c_str());
        args::Error(g_interrupted ? "interrupted; no output written" : "failed writing " + o.output);
        return 1;
    }
    if (std::rename(partial.c_str(), o.output.c_str()) != 0) {
        std::remove(partial.c_str());
        args::Error("cannot write " + o.output + ": " + std::strerror(errno));
        return 1;
    }
    if (host.FaultCount() > 0)
        std::fprintf(stderr, "tavictl: the plug-in failed in %llu block%s, passed through unprocessed\n",
                     static_cast<unsigned long long>(host.FaultCount()), host.FaultCount() == 1 ? "" : "s");
    return 0;
}
