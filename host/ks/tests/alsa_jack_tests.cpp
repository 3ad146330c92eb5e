// Cross-check of the ALSA driver against a server-driven device: ALSA's JACK plug-in
// on a private JACK server with the dummy backend (48 kHz, 480-frame periods).
// Skipped when jackd is not installed or does not start.
#include "ks_test_util.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

// Passed to posix_spawn so jackd inherits this process's environment.
extern char** environ;
namespace fs = std::filesystem;

namespace {

class AlsaJackTest : public ::testing::Test {
protected:
    // Runs once for the suite. If jackd is absent, pid_ stays 0 and every test skips in SetUp. The
    // server is named per process and uses the dummy backend: 48000 Hz, 480-frame periods, two
    // capture and two playback channels.
    static void SetUpTestSuite() {
        if (!fs::exists("/usr/bin/jackd")) return;
        server_ = "tavi-ks-" + std::to_string(getpid());
        std::vector<std::string> args = {
            "jackd", "--no-realtime", "-n", server_, "-d", "dummy", "-r", "48000",
            "-p",    "480",           "-C", "2",     "-P", "2"};
        std::vector<char*> argv;
        // argv points into args, which stays alive until posix_spawn has copied it.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // jackd's stdout and stderr go to /dev/null, keeping them out of the test output.
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        // A failed spawn resets pid_ to 0, which SetUp treats as unavailable.
        if (posix_spawn(&pid_, "/usr/bin/jackd", &fa, nullptr, argv.data(), environ) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&fa);
        dir_ = fs::temp_directory_path() / ("tavi-jack-" + std::to_string(getpid()));
        fs::create_directories(dir_);
        std::ofstream(dir_ / "asound.conf")
            << "pcm.tavi_jack_out { type jack playback_ports { 0 system:playback_1 1 system:playback_2 } }\n"
            << "pcm.tavi_jack_in { type jack capture_ports { 0 system:capture_1 1 system:capture_2 } }\n";
        setenv("ALSA_CONFIG_PATH", (dir_ / "asound.conf").c_str(), 1);
        // JACK clients are pointed at the private server, and JACK_NO_START_SERVER stops them from
        // starting one of their own.
        setenv("JACK_DEFAULT_SERVER", server_.c_str(), 1);
        setenv("JACK_NO_START_SERVER", "1", 1);
        setenv("TAVI_ALSA_PCMS", "tavi_jack_out=JACK Out;tavi_jack_in=JACK In", 1);
        ksp::SelectDrivers("alsa");
    }
    static void TearDownTestSuite() {
        // The server is signalled only if it was spawned. waitpid reaps it so no zombie is left
        // behind.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (!dir_.empty()) fs::remove_all(dir_);
    }
    void SetUp() override {
        if (pid_ <= 0) GTEST_SKIP() << "jackd is not available";
        // The server needs a moment to come up; its PCMs open once it has.
        for (int i = 0; i < 100; ++i) {
            for (const auto& d : ksp::ListDevices())
                if (d.friendlyName == "JACK In" && !d.render) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        GTEST_SKIP() << "the JACK server did not start";
    }
    static inline pid_t pid_ = 0;
    static inline std::string server_;
    static inline fs::path dir_;
};

} // namespace

TEST_F(AlsaJackTest, DuplexStreamsAtTheServersPaceWithBlocksUnlikeItsPeriod) {
    for (unsigned block : {240u, 960u}) { // half and twice the server's period
        HRESULT hr;
        CKsAudRenFilter rf("alsa:render:tavi_jack_out", &hr, "JACK Out");
        CKsAudCapFilter cf("alsa:capture:tavi_jack_in", &hr, "JACK In");
        ASSERT_EQ(rf.Instantiate(), S_OK);
        ASSERT_EQ(rf.EnumeratePins(), S_OK);
        ASSERT_EQ(cf.Instantiate(), S_OK);
        ASSERT_EQ(cf.EnumeratePins(), S_OK);
        auto ext = PcmFormat(2, 48000, 16, true);
        std::unique_ptr<CKsAudPin> render(rf.CreateRenderPin(Wfx(ext)));
        CKsAudPin* capture = cf.CreateCapturePin(Wfx(ext));
        ASSERT_NE(render, nullptr);
        ASSERT_NE(capture, nullptr);
        ASSERT_EQ(render->SetState(KSSTATE_RUN), S_OK);
        ASSERT_EQ(capture->SetState(KSSTATE_RUN), S_OK);
        // 48000 frames divided by the block: 200 blocks of 240 frames or 50 blocks of 960 frames.
        const int blocks = 4800 * 10 / block; // one second
        Packet r(block * 4, true), w(block * 4, false);
        // The write packet starts signalled, so the first wait for a free write buffer returns at
        // once.
        SetEvent(w.overlapped.hEvent);
        auto start = std::chrono::steady_clock::now();
        int failed = 0;
        for (int b = 0; b < blocks; ++b) {
            ASSERT_EQ(capture->ReadData(&r.header, &r.overlapped), S_OK);
            ASSERT_TRUE(r.Wait(5000)) << "read " << b << " of " << block;
            // A failed read is counted rather than asserted, so the loop keeps its pace to the
            // end.
            if (!GetOverlappedResult(nullptr, &r.overlapped, nullptr, FALSE)) ++failed;
            // The previous write must finish before its buffer is overwritten with the new
            // capture.
            ASSERT_TRUE(w.Wait(5000)) << "write " << b;
            std::memcpy(w.data.data(), r.data.data(), block * 4);
            ASSERT_EQ(render->WriteData(&w.header, &w.overlapped), S_OK);
        }
        double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        ksp::PinDiagnostics rd, cd;
        ASSERT_TRUE(ksp::GetPinDiagnostics(render->GetHandle(), &rd));
        ASSERT_TRUE(ksp::GetPinDiagnostics(capture->GetHandle(), &cd));
        std::printf("JACK dummy, blocks of %u: 1 s of audio in %.0f ms; periods render %u capture %u; xruns "
                    "render %u capture %u\n",
                    block, ms, rd.periodFrames, cd.periodFrames, rd.xruns, cd.xruns);
        EXPECT_EQ(failed, 0);
        EXPECT_EQ(cd.frames, uint64_t(blocks) * block);
        // Below half a second would mean the streams ran free instead of at the server's period.
        EXPECT_GT(ms, 500.0); // paced by the server, not free-running
        EXPECT_LT(ms, 5000.0);
        ASSERT_EQ(capture->SetState(KSSTATE_STOP), S_OK);
        render->ClosePin();
    }
}
