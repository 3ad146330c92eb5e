// modrun end to end: real WAV files through Ostrel.so, and every way the command line can go wrong.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Build-time paths to the modrun executable and the module library under test. They are pasted
// unquoted into shell command lines by run(), so each must be a single shell word.
const std::string kModrun = MODRUN_PATH;
const std::string kOstrel = OSTREL_LIBRARY;

// Samples interleave the channels, so a frame holds one sample per channel; 10000 samples in 2
// channels are 5000 frames. With zero channels, frames() gives 0 instead of dividing by zero.
struct Audio {
    int rate = 0, channels = 0;
    std::vector<float> samples; // interleaved
    sf_count_t frames() const { return channels ? static_cast<sf_count_t>(samples.size()) / channels : 0; }
};

// Writes every frame in the given libsndfile format: a container type ORed with a sample encoding.
// ASSERT_NE only returns from this helper, so the calling test keeps running after a failed open,
// but it is still marked failed.
void writeAudio(const fs::path& path, const Audio& a, int format) {
    SF_INFO info{};
    info.samplerate = a.rate;
    info.channels = a.channels;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    sf_writef_float(f, a.samples.data(), a.frames());
    sf_close(f);
}

// Returns an Audio with zero rate, zero channels and no samples when the file cannot be opened, so
// later comparisons fail instead of crashing. Samples are read as float whatever encoding the file
// stores.
Audio readAudio(const fs::path& path) {
    SF_INFO info{};
    Audio a;
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return a;
    a.rate = info.samplerate;
    a.channels = info.channels;
    a.samples.resize(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(f, a.samples.data(), info.frames);
    sf_close(f);
    return a;
}

// The generator is seeded with a fixed 42, so equal arguments always give identical samples,
// uniform in [-0.5, 0.5). Two calls with the same arguments in one test therefore produce the same
// signal.
Audio noise(int rate, int channels, int frames) {
    Audio a{rate, channels, {}};
    std::mt19937 rng(42);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    a.samples.resize(static_cast<size_t>(frames * channels));
    for (float& x : a.samples) x = dist(rng);
    return a;
}

// exitCode is -1 when the process did not exit normally, for example when a signal ended it. err
// holds everything modrun wrote to stderr.
struct Result {
    int exitCode;
    std::string err;
};

// Each test gets its own directory under the gtest temporary directory, named after the test. It
// is cleared before use, in case an earlier run left files, and removed afterwards.
struct Modrun : testing::Test {
    fs::path dir;
    void SetUp() override {
        dir = fs::path(testing::TempDir()) /
              ("modrun_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // The command goes through the shell, so args may use single quotes to keep pin names with
    // spaces together as one argument. stdout is discarded and stderr is captured in a file in the
    // test directory. WIFEXITED and WEXITSTATUS decode the wait status that std::system returns.
    Result run(const std::string& args) {
        const fs::path errFile = dir / "stderr.txt";
        const std::string cmd = kModrun + " " + args + " 2>" + errFile.string() + " >/dev/null";
        const int status = std::system(cmd.c_str());
        std::ifstream in(errFile);
        std::stringstream err;
        err << in.rdbuf();
        // The capture file is deleted so that later scans of dir, as in
        // BadInputFailsWithOneLineAndNoOutput, see only what modrun itself left behind.
        fs::remove(errFile);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, err.str()};
    }
};

} // namespace

// With Dry Level 1 and Wet Level 0, a float WAV must come back bit for bit, with its rate and
// channel count. Block 300 does not divide 5000 frames: 16 full blocks are followed by one of 200,
// so the short last block is covered.
TEST_F(Modrun, DryOnlyReproducesTheInput) {
    const Audio in = noise(48000, 2, 5000);
    writeAudio(dir / "in.wav", in, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const Result r = run("--pin 'Dry Level=1' --pin 'Wet Level=0' --block 300 " + kOstrel + " " +
                         (dir / "in.wav").string() + " " + (dir / "out.wav").string());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const Audio out = readAudio(dir / "out.wav");
    EXPECT_EQ(out.rate, 48000);
    EXPECT_EQ(out.channels, 2);
    EXPECT_EQ(out.samples, in.samples);
}

// A mono 16-bit input must come out stereo. --tail 0.5 appends 0.5 s × 44100 = 22050 frames after
// the 4410 input frames, hence 26460 frames in total.
TEST_F(Modrun, MonoInputReverberatesOnBothOutputsWithATail) {
    const Audio in = noise(44100, 1, 4410);
    writeAudio(dir / "in.wav", in, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const Result r = run("--pin RoomSize=0.8 --tail 0.5 " + kOstrel + " " + (dir / "in.wav").string() + " " +
                         (dir / "out.wav").string());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Audio out = readAudio(dir / "out.wav");
    ASSERT_EQ(out.channels, 2);
    EXPECT_EQ(out.rate, 44100);
    ASSERT_EQ(out.frames(), 4410 + 22050);
    double tail[2] = {0, 0};
    // The loop sums the absolute level of each channel from 1500 frames after the input ends to
    // the end of the file. Both sides must carry a reverb tail above 1.0.
    for (sf_count_t j = 4410 + 1500; j < out.frames(); ++j)
        for (int c = 0; c < 2; ++c) tail[c] += std::abs(out.samples[j * 2 + c]);
    EXPECT_GT(tail[0], 1.0);
    EXPECT_GT(tail[1], 1.0);
}

// The first run passes no --pin at all. The second names every control with one tenth of the
// default text listed in the PinTable test (3 → 0.3, 10 → 1, 5 → 0.5, 50 → 5), and both outputs
// must be identical.
TEST_F(Modrun, UnnamedControlsHoldTheirDefaultsReadAsVolts) {
    writeAudio(dir / "in.wav", noise(48000, 2, 6000), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const std::string files = kOstrel + " " + (dir / "in.wav").string() + " ";
    ASSERT_EQ(run(files + (dir / "defaults.wav").string()).exitCode, 0);
    const Result r =
        run("--pin RoomSize=0.3 --pin RoomWidth=1 --pin 'Surface Absorption=1' --pin 'Dry Level=0.5' "
            "--pin 'Wet Level=0.5' --pin Density=5 " +
            files + (dir / "given.wav").string());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Audio defaults = readAudio(dir / "defaults.wav"), given = readAudio(dir / "given.wav");
    ASSERT_EQ(defaults.frames(), 6000);
    EXPECT_EQ(defaults.samples, given.samples);
}

// Every bad invocation must exit nonzero and print exactly one stderr line that starts with
// "modrun: " and contains the expected fragment. It must also leave no file in the directory whose
// name begins with out.wav.
TEST_F(Modrun, BadInputFailsWithOneLineAndNoOutput) {
    const fs::path wav = dir / "in.wav";
    writeAudio(wav, noise(48000, 2, 1000), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    writeAudio(dir / "in.aiff", noise(48000, 2, 1000), SF_FORMAT_AIFF | SF_FORMAT_PCM_16);
    // A file with a .wav name but text content, and a .so file that is not a library, cover
    // failures that name checks alone would miss.
    std::ofstream(dir / "text.wav") << "not a wave file\n";
    std::ofstream(dir / "fake.so") << "not a library\n";
    const std::string out = (dir / "out.wav").string();
    struct Case {
        const char* name;
        std::string args;
        const char* message; // part of the one line
    };
    // The cases cover unreadable input, a non-WAV format, module loading, pin names and values,
    // option values, the argument count and a missing output folder. libsndfile.so.1 is a real
    // shared library without the module entry points. "nan" and "0.5x" must both count as bad
    // numbers.
    const Case cases[] = {
        {"missing input", kOstrel + " " + (dir / "none.wav").string() + " " + out, "cannot read"},
        {"text input", kOstrel + " " + (dir / "text.wav").string() + " " + out, "cannot read"},
        {"not WAV", kOstrel + " " + (dir / "in.aiff").string() + " " + out, "is not a WAV file"},
        {"missing module", (dir / "none.so").string() + " " + wav.string() + " " + out, "cannot load module"},
        {"not a library", (dir / "fake.so").string() + " " + wav.string() + " " + out, "cannot load module"},
        {"library without exports", std::string("libsndfile.so.1 ") + wav.string() + " " + out,
         "is not a module"},
        {"unknown pin", "--pin Size=1 " + kOstrel + " " + wav.string() + " " + out, "no pin named 'Size'"},
        {"output pin", "--pin 'Output L=1' " + kOstrel + " " + wav.string() + " " + out, "is an output"},
        {"bad value", "--pin RoomSize=big " + kOstrel + " " + wav.string() + " " + out, "bad value 'big'"},
        {"trailing junk", "--pin RoomSize=0.5x " + kOstrel + " " + wav.string() + " " + out, "bad value"},
        {"not a number", "--pin RoomSize=nan " + kOstrel + " " + wav.string() + " " + out, "bad value"},
        {"no equals", "--pin RoomSize " + kOstrel + " " + wav.string() + " " + out, "NAME=VALUE"},
        {"bad block", "--block 0 " + kOstrel + " " + wav.string() + " " + out, "bad value '0'"},
        {"bad tail", "--tail -1 " + kOstrel + " " + wav.string() + " " + out, "--tail"},
        {"unknown option", "--fast " + kOstrel + " " + wav.string() + " " + out, "unknown option"},
        {"missing output", kOstrel + " " + wav.string(), "expected MODULE INPUT OUTPUT"},
        {"output folder missing", kOstrel + " " + wav.string() + " " + (dir / "no/out.wav").string(),
         "cannot create"},
    };
    // The directory scan runs after each case, so a leftover file is reported under the trace of
    // the case that produced it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = run(c.args);
        EXPECT_NE(r.exitCode, 0);
        // rfind with start position 0 matches only at the beginning, so this is a starts-with
        // test.
        EXPECT_EQ(r.err.rfind("modrun: ", 0), 0u) << r.err;
        // Exactly one newline means one line, and that line must end with a newline.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Neither the output nor a half-written temporary is left behind.
        for (const auto& entry : fs::directory_iterator(dir))
            EXPECT_EQ(entry.path().filename().string().rfind("out.wav", 0), std::string::npos)
                << entry.path();
    }
}
