// tavictl on sound servers that each test starts privately: the device list names the
// server's devices once each, a stream's round trip is measured through the server's loop,
// a device that goes away mid-stream is named to the user, and a stream on a frozen JACK server
// still ends.
#include "shell.h"
#include "sound_servers.h"
#include "test_audio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <csignal>
#include <string>

namespace {

using soundservers::PrivatePipeWire;

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// "round trip output->input->output: median 5.00 ms" -> 5.0; -1 when missing.
double MedianRoundTrip(const std::string& output) {
    std::smatch m;
    static const std::regex re("round trip output->input->output: median ([0-9.]+) ms");
    return std::regex_search(output, m, re) ? std::stod(m[1]) : -1;
}

class StreamPipeWire : public testing::Test {
protected:
    void SetUp() override {
        const std::string why = server.Start();
        if (!why.empty()) GTEST_SKIP() << "no private PipeWire server: " << why;
        // Wireplumber publishes the nodes a moment after they are made.
        ASSERT_TRUE(soundservers::WaitUntil(
            [&] { return Count(Shell(Tavictl() + "devices").output, "[pipewire]") == 2; }, 5000));
    }
    std::string Tavictl() const { return "env -u TAVI_SIM_DEVICES -u TAVI_KS_DRIVERS " + server.ShellEnv() + TAVICTL + " "; }
    PrivatePipeWire server;
};

} // namespace

TEST_F(StreamPipeWire, DevicesNameTheServersSinkAndSourceOnce) {
    const auto r = Shell(Tavictl() + "devices");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(Count(r.output, "Karaoke Sink"), 1) << r.output;
    EXPECT_EQ(Count(r.output, "Karaoke Mic"), 1) << r.output;
    EXPECT_EQ(Count(r.output, "Simulated"), 0) << "real devices exist: no stand-ins\n" << r.output;
}

TEST_F(StreamPipeWire, RoundTripAtEachBlockFollowsTheBlockAndReportsTheFit) {
    for (int buffer : {480, 960, 1920}) {
        const auto r = Shell(Tavictl() + "stream --input 'Karaoke Mic' --output 'Karaoke Sink' --latency --seconds 3 "
                                         "--buffer " +
                             std::to_string(buffer));
        ASSERT_EQ(r.status, 0) << r.output;
        std::printf("%s", r.output.c_str());
        EXPECT_NE(r.output.find("device period: input"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("delay added to fit the block to the server's period"), std::string::npos);
        const double ms = MedianRoundTrip(r.output);
        ASSERT_GT(ms, 0) << r.output;
        // Two blocks when block and period agree; the fit adds less than a block more.
        const double blockMs = buffer / 192.0;
        EXPECT_LE(ms, 3 * blockMs + 2.0) << r.output;
    }
}

TEST_F(StreamPipeWire, AnInputThatGoesAwayIsNamedAndTheStreamEndsOnTime) {
    const std::string id = server.NodeId("karaoke-mic");
    ASSERT_FALSE(id.empty());
    const auto r = Shell("(" + Tavictl() +
                         "stream --input 'Karaoke Mic' --output 'Karaoke Sink' --seconds 4 --buffer 960 & sleep 1.5; " +
                         server.ShellEnv() + " pw-cli destroy " + id + " >/dev/null; wait)");
    EXPECT_NE(r.output.find("the input device \"Karaoke Mic\" went away"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("(the input device went away)"), std::string::npos) << r.output;
}

// A JACK server frozen mid-stream answers nothing, not even the closing of Tavi's clients: the
// stream still ends soon after its time (a hang check; the server would hold it for good).
TEST(StreamJack, AStreamOnAFrozenServerEndsOnTime) {
    soundservers::PrivateJack server;
    const std::string why = server.Start();
    if (!why.empty()) GTEST_SKIP() << "no private JACK server: " << why;
    soundservers::Child tavictl;
    const std::string log = (std::filesystem::temp_directory_path() / soundservers::UniqueName("tavi-frozen")).string();
    ASSERT_TRUE(tavictl.Start({"sh", "-c", "exec env -u TAVI_SIM_DEVICES TAVI_KS_DRIVERS=jack " + server.ShellEnv() +
                                               TAVICTL " stream --input 'system (JACK)' --output 'system (JACK)' "
                                                       "--seconds 2 --buffer 480 >" + log + " 2>&1"},
                              {}));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    ASSERT_TRUE(tavictl.Running()) << "the stream did not start";
    server.Freeze(true);
    const bool ended = soundservers::WaitUntil([&] { return !tavictl.Running(); }, 12000);
    server.Freeze(false);
    EXPECT_TRUE(ended) << "tavictl stream waited for the frozen server";
    std::ifstream in(log);
    const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(said.find("the JACK server did not answer"), std::string::npos) << said;
    std::filesystem::remove(log);
}

// On JACK the virtual microphone is a client, "Tavi mic", whose output ports others connect to;
// the server drops the client of a killed Tavi, so no dead "Tavi mic" is left to record from.
TEST(StreamJack, TheVirtualMicClientOfAKilledTaviGoes) {
    soundservers::PrivateJack server;
    const std::string why = server.Start();
    if (!why.empty()) GTEST_SKIP() << "no private JACK server: " << why;
    soundservers::Child tavictl;
    ASSERT_TRUE(tavictl.Start({"sh", "-c", "exec env -u TAVI_SIM_DEVICES TAVI_KS_DRIVERS=jack " + server.ShellEnv() +
                                               TAVICTL " stream --input 'system (JACK)' --output 'system (JACK)' "
                                                       "--seconds 30 --buffer 480 --virtual-mic"},
                              {}));
    const auto ports = [&] { return soundservers::Run(server.ShellEnv() + "jack_lsp"); };
    ASSERT_TRUE(soundservers::WaitUntil([&] { return ports().find("Tavi mic:out_2") != std::string::npos; }, 5000))
        << ports();
    tavictl.Stop(SIGKILL);
    EXPECT_TRUE(soundservers::WaitUntil([&] { return ports().find("Tavi mic") == std::string::npos; }, 5000))
        << "the killed Tavi's client stays:\n" << ports();
}

// The virtual microphone: a source node other programs record from while Tavi streams, carrying
// the processed voice (here the gain fixture at "Half", with the output muted so the server's
// loop carries only the test's tone). A second Tavi publishes a node of its own; the node goes
// when its stream ends and when Tavi is killed (the server removes a dead client's nodes).
TEST_F(StreamPipeWire, TheVirtualMicCarriesTheVoiceWhileTaviStreams) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / soundservers::UniqueName("tavi-vmic");
    fs::create_directories(dir);
    constexpr double kAmplitude = 8000;
    std::vector<short> tone(48000 * 10 * 2);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<short>(kAmplitude * std::sin(2 * M_PI * 440.0 * double(i / 2) / 48000.0));
    ASSERT_TRUE(testaudio::WriteWav(dir / "tone.wav", 48000, 2, tone));

    const std::string stream = "stream --input 'Karaoke Mic' --output 'Karaoke Sink' --buffer 960 --virtual-mic "
                               "--mute-output --plugin " + std::string(TAVI_VST_FIXTURE_DIR) +
                               "/gain.so --program Half --seconds ";
    const auto published = [&](const char* name) { return !server.NodeId(name).empty(); };
    soundservers::Child first, second;
    ASSERT_TRUE(first.Start({"sh", "-c", "exec " + Tavictl() + stream + "30"}, {}));
    ASSERT_TRUE(soundservers::WaitUntil([&] { return published("tavi-mic"); }, 5000));
    ASSERT_TRUE(second.Start({"sh", "-c", "exec " + Tavictl() + stream + "3"}, {}));
    ASSERT_TRUE(soundservers::WaitUntil([&] { return published("tavi-mic-2"); }, 5000));
    const std::string info = soundservers::Run(server.ShellEnv() + "pw-cli info " + server.NodeId("tavi-mic"));
    EXPECT_NE(info.find("media.class = \"Audio/Source/Virtual\""), std::string::npos) << info;
    EXPECT_NE(info.find("node.description = \"Tavi 麦克风\""), std::string::npos) << info;

    const std::string env = server.ShellEnv();
    const auto r = Shell("cd " + dir.string() + " && " + env + "pw-play --target karaoke-sink tone.wav & P=$!; sleep 0.5; " +
                         env + "timeout -s INT 3 pw-record --target tavi-mic --rate 48000 --channels 2 --format s16 " +
                         (dir / "rec.wav").string() + "; kill $P");
    SF_INFO format{};
    const std::vector<short> rec = testaudio::ReadWav(dir / "rec.wav", &format);
    ASSERT_GE(rec.size(), std::size_t(48000 * 2 * 2)) << r.output;
    EXPECT_EQ(format.channels, 2);
    // The tone at half its level on both channels, in the median of the last second's 10 ms
    // windows (a dropout of a busy machine may leave a gap, not a level).
    const double half = kAmplitude / std::sqrt(2.0) / 2;
    for (std::size_t channel : {0, 1}) {
        std::vector<double> levels;
        for (std::size_t at = rec.size() - 48000 * 2; at + 960 <= rec.size(); at += 960)
            levels.push_back(testaudio::Rms(rec, at + channel, at + 960, 2));
        std::nth_element(levels.begin(), levels.begin() + levels.size() / 2, levels.end());
        EXPECT_NEAR(levels[levels.size() / 2], half, half * 0.05) << "channel " << channel;
    }

    EXPECT_TRUE(soundservers::WaitUntil([&] { return !second.Running(); }, 10000));
    EXPECT_FALSE(published("tavi-mic-2")) << "the node stays after its stream ended";
    EXPECT_TRUE(published("tavi-mic"));
    first.Stop(SIGKILL);
    EXPECT_TRUE(soundservers::WaitUntil([&] { return !published("tavi-mic"); }, 5000))
        << "the node of a killed Tavi stays";
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// Devices not named: the desktop's default sink and source (the session manager's "default"
// metadata), whichever sink the user made the default, wherever it stands in the list.
TEST_F(StreamPipeWire, UnnamedDevicesAreTheDesktopsDefaults) {
    soundservers::Run(server.ShellEnv() + "pw-cli create-node adapter '{ factory.name=support.null-audio-sink "
                                          "object.linger=true node.name=another-sink node.description=\"Another Sink\" "
                                          "media.class=Audio/Sink audio.position=[FL FR] }'");
    ASSERT_TRUE(soundservers::WaitUntil([&] { return !server.NodeId("another-sink").empty(); }, 5000));
    for (const char* sink : {"another-sink", "karaoke-sink", "another-sink"}) {
        SCOPED_TRACE(sink);
        soundservers::Run(server.ShellEnv() + "wpctl set-default " + server.NodeId(sink));
        const std::string expected = std::string("\"Karaoke Mic\" -> pass-through -> \"") +
                                     (sink[0] == 'a' ? "Another Sink" : "Karaoke Sink") + "\"";
        std::string output;
        EXPECT_TRUE(soundservers::WaitUntil(
            [&] {
                output = Shell(Tavictl() + "stream --seconds 0.2").output;
                return output.find(expected) != std::string::npos;
            },
            5000))
            << output;
    }
}

// PipeWire's stand-in for JACK's library (Debian's pipewire-jack) under the JACK driver alone:
// the server's devices are found through it and a stream runs through them.
TEST_F(StreamPipeWire, TheJackDriverStreamsThroughPipeWiresJackLibrary) {
    const auto found = Shell("ls -d /usr/lib/*/pipewire-0.3/jack 2>/dev/null | head -1");
    std::string dir = found.output.substr(0, found.output.find('\n'));
    if (dir.empty()) GTEST_SKIP() << "pipewire-jack is not installed (scripts/install-deps.sh)";
    const std::string jack = "env -u TAVI_SIM_DEVICES TAVI_KS_DRIVERS=jack LD_LIBRARY_PATH=" + dir + " " +
                             server.ShellEnv() + TAVICTL + " ";
    const auto devices = Shell(jack + "devices");
    ASSERT_EQ(devices.status, 0) << devices.output;
    EXPECT_NE(devices.output.find("Karaoke Sink (JACK)"), std::string::npos) << devices.output;
    EXPECT_NE(devices.output.find("Karaoke Mic (JACK)"), std::string::npos) << devices.output;
    const auto r = Shell(jack + "stream --input 'Karaoke Mic (JACK)' --output 'Karaoke Sink (JACK)' --latency "
                                "--seconds 3 --buffer 960");
    ASSERT_EQ(r.status, 0) << r.output;
    std::printf("%s", r.output.c_str());
    // Through this library the server keeps its own quantum (1024 frames here) and the output
    // runs short often; Tavi streams through the PipeWire driver on such a desktop (the JACK
    // driver leaves the server's nodes to it), so only that it works is asked here.
    EXPECT_NE(r.output.find("blocks processed: "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("device period: input"), std::string::npos) << r.output;
}
