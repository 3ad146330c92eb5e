// Offline rendering: a WAV file through the chain of effects block by block, as the stream carries it.
#include "WavOutput.h"
#include "args.h"
#include "audio_block.h"
#include "commands.h"
#include "ks_samples.h"
#include "plugin_choice.h"
#include "preset_choice.h"

#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Ctrl-C or SIGTERM: the loop stops between blocks. A plug-in stuck inside a block never lets
// it get there, so a moment later the handler of SIGALRM removes the partial output itself
// and ends the program (nothing but async-signal-safe calls).
std::atomic<bool> g_interrupted{false};
char g_partial[4096];
constexpr unsigned kGraceSeconds = 1;

void OnStuck(int) {
    if (g_partial[0]) unlink(g_partial);
    static const char message[] = "tavictl: interrupted inside the plug-in; no output written\n";
    ssize_t ignored = write(STDERR_FILENO, message, sizeof message - 1);
    (void)ignored;
    _exit(1);
}

void OnInterrupt(int) {
    g_interrupted = true;
    signal(SIGALRM, OnStuck);
    alarm(kGraceSeconds);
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
// files to a 16-bit read unscaled, so a sample of 0.5 would come out as 0 or 1. NaN, which no
// sound has, reads as silence and an infinity as the rail.
sf_count_t ReadFrames16(SNDFILE* in, int channels, std::int16_t* out, sf_count_t frames,
                        std::vector<float>& scratch) {
    scratch.resize(static_cast<std::size_t>(frames * channels));
    const sf_count_t got = sf_readf_float(in, scratch.data(), frames);
    for (sf_count_t i = 0; i < got * channels; ++i) out[i] = ksp::Sample16FromUnit(scratch[static_cast<std::size_t>(i)]);
    return got;
}

// The frames the header of a cut-short file promised, from libsndfile's account of the file
// ("data : <header's bytes> (should be <bytes present>)"); 0 when the file is whole.
sf_count_t PromisedFrames(SNDFILE* in, sf_count_t frames) {
    char log[8192] = {};
    sf_command(in, SFC_GET_LOG_INFO, log, sizeof log - 1);
    const char* data = std::strstr(log, "\ndata : ");
    long long promised = 0, present = 0;
    if (!data || std::sscanf(data, "\ndata : %lld (should be %lld)", &promised, &present) != 2) return 0;
    if (present <= 0 || promised <= present) return 0;
    return static_cast<sf_count_t>(static_cast<double>(frames) * static_cast<double>(promised) /
                                   static_cast<double>(present));
}

struct Options {
    std::vector<PluginSpec> plugins; // the chain, in order
    std::string preset;              // or a preset's chain and volume
    std::string input, output;
    long block = 480;
    long volume = 100;
    bool volumeGiven = false;
    double tail = 0.0;
};

bool Parse(int argc, char** argv, Options& o) {
    args::Reader r(argc, argv);
    int files = 0;
    while (!r.Done()) {
        std::string a = r.Next();
        if (a == "--plugin" || a == "--program" || a == "--state" || a == "--block" || a == "--volume" ||
            a == "--tail" || a == "--preset") {
            auto v = r.Value(a);
            if (!v) return false;
            if ((a == "--plugin" || a == "--program" || a == "--state") && !TakePluginOption(a, *v, o.plugins))
                return false;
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
                o.volumeGiven = true;
            }
            if (a == "--preset") o.preset = *v;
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
    if (!o.preset.empty() && !o.plugins.empty()) return args::Fail("--preset takes the place of --plugin: give one of them");
    if (o.preset.empty() && (o.plugins.empty() || o.plugins.front().location.empty()))
        return args::Fail("render needs --plugin PATH or --preset NAME");
    if (!CheckPluginOptions(o.plugins)) return false;
    if (files != 2) return args::Fail("render needs an input and an output WAV file");
    return true;
}

} // namespace

int RunRenderCommand(int argc, char** argv) {
    Options o;
    if (!Parse(argc, argv, o)) return 2;

    // Every path is settled before any plug-in code runs: a plug-in may change the current
    // folder while it opens.
    struct stat inStat {};
    if (stat(o.input.c_str(), &inStat) == 0 && !S_ISREG(inStat.st_mode)) {
        args::Error("cannot read " + o.input + ": not a regular file (a pipe or a device cannot be rendered)");
        return 1;
    }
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
    presets::Preset preset;
    if (!o.preset.empty()) {
        if (!ReadPresetChoice(o.preset, preset)) {
            closeIn();
            return 1;
        }
        if (!o.volumeGiven) o.volume = preset.volume;
    }
    const sf_count_t promised = PromisedFrames(in, inInfo.frames);
    WavOutput out(o.output);
    std::error_code ec;

    // A file named relatively is found from here, wherever a plug-in moves the current folder.
    for (PluginSpec& p : o.plugins) {
        if (std::filesystem::exists(p.location, ec)) p.location = std::filesystem::absolute(p.location, ec).string();
        if (!p.state.empty()) p.state = std::filesystem::absolute(p.state, ec).string();
    }
    std::unique_ptr<CEffectChain> loaded =
        o.preset.empty() ? LoadChain(o.plugins, PluginUse::kOffline) : LoadPresetChain(preset, PluginUse::kOffline);
    if (!loaded) {
        closeIn();
        return 1;
    }
    CEffectChain& host = *loaded;
    host.Setup(audioblock::kSampleRate, static_cast<std::int32_t>(o.block));

    const sf_count_t tailFrames = static_cast<sf_count_t>(o.tail * audioblock::kSampleRate);
    const sf_count_t total = inInfo.frames + tailFrames;
    g_interrupted = false;
    auto oldInt = std::signal(SIGINT, OnInterrupt);
    auto oldTerm = std::signal(SIGTERM, OnInterrupt);
    auto oldPipe = std::signal(SIGPIPE, SIG_IGN); // a reader that goes away is a write error
    auto restoreSignals = [&] {
        alarm(0);
        std::signal(SIGINT, oldInt);
        std::signal(SIGTERM, oldTerm);
        std::signal(SIGPIPE, oldPipe);
    };
    if (!out.Open(total)) {
        const int error = errno;
        out.Abandon();
        restoreSignals();
        closeIn();
        args::Error("cannot write " + o.output + ": " + std::strerror(error));
        return 1;
    }
    std::snprintf(g_partial, sizeof g_partial, "%s", out.TemporaryPath());

    const bool showProgress = isatty(STDERR_FILENO);
    std::vector<std::int16_t> block(2 * static_cast<std::size_t>(o.block));
    std::vector<std::int16_t> mono(static_cast<std::size_t>(o.block));
    std::vector<float> scratch;
    sf_count_t done = 0, read = 0, tailDone = 0;
    std::uint64_t blocks = 0;
    bool failed = false;
    int writeError = 0;
    while (!g_interrupted) {
        std::fill(block.begin(), block.end(), 0);
        sf_count_t frames = 0;
        if (inInfo.channels == 2) {
            frames = ReadFrames16(in, 2, block.data(), o.block, scratch);
        } else {
            frames = ReadFrames16(in, 1, mono.data(), o.block, scratch);
            for (sf_count_t i = 0; i < frames; ++i) block[2 * i] = block[2 * i + 1] = mono[i];
        }
        read += frames;
        if (frames < o.block) {
            // After the input, the plug-in's tail (silence in) fills the rest.
            sf_count_t extra = std::min<sf_count_t>(o.block - frames, tailFrames - tailDone);
            tailDone += extra;
            frames += extra;
        }
        if (frames == 0) break;
        host.Process(block.data());
        ++blocks;
        audioblock::ApplyVolume(block.data(), block.size(), static_cast<int>(o.volume));
        if (!out.Write(block.data(), frames)) {
            writeError = errno;
            failed = true;
            break;
        }
        done += frames;
        if (showProgress) Progress(done, total);
    }
    if (sf_error(in) != SF_ERR_NO_ERROR) failed = true;
    closeIn();
    if (failed || g_interrupted) {
        out.Abandon();
        g_partial[0] = 0;
        restoreSignals();
        args::Error(g_interrupted ? std::string("interrupted; no output written")
                                  : "failed writing " + o.output + (writeError ? ": " + std::string(std::strerror(writeError)) : ""));
        return 1;
    }
    // A file the plug-in never touched is not its render: say so instead of passing it off.
    if (NothingProcessed(host, blocks)) {
        out.Abandon();
        g_partial[0] = 0;
        restoreSignals();
        args::Error(DescribeChainFaults(host) + "; no block was processed, no output written");
        return 1;
    }
    if (!out.Commit()) {
        const int error = errno;
        g_partial[0] = 0;
        restoreSignals();
        args::Error("cannot write " + o.output + ": " + std::strerror(error));
        return 1;
    }
    g_partial[0] = 0;
    restoreSignals();
    if (promised > read)
        std::fprintf(stderr,
                     "tavictl: %s is cut short: read %lld of the %lld frames its header promises (%.2f of %.2f s)\n",
                     o.input.c_str(), static_cast<long long>(read), static_cast<long long>(promised),
                     static_cast<double>(read) / audioblock::kSampleRate,
                     static_cast<double>(promised) / audioblock::kSampleRate);
    if (HasFaults(host)) std::fprintf(stderr, "tavictl: %s\n", DescribeChainFaults(host).c_str());
    return 0;
}
