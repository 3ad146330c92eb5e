// The device layer's own threads (the ALSA I/O thread, a sound-server pin's relay) on a desktop
// where only rtkit grants real-time: they ask it when SCHED_FIFO is refused, and run at normal
// priority, said in the trace, when it refuses too.
#include "ks_server_pin.h"
#include "ks_test_util.h"
#include "rtkit_standin.h"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

namespace fs = std::filesystem;

namespace {

// A sound-server pin with nothing but its relay.
class RelayOnly : public ksp::ServerPin {
public:
    RelayOnly() : ServerPin("test:render:relay", "relay", true, Format(), {}, KSINTERFACE_STANDARD_STREAMING) {}
    DWORD Start() { return StartRelay(); }

private:
    static ksp::PcmFormat Format() {
        ksp::PcmFormat f;
        f.channels = 2;
        f.rate = 48000;
        f.bits = f.validBits = 16;
        f.frameBytes = 4;
        return f;
    }
};

// Threads of this process other than the calling one that run real-time.
int RealtimeThreads() {
    int n = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        const pid_t tid = std::atoi(task.path().filename().c_str());
        const int policy = rtkit_standin::Policy(tid);
        if (tid != gettid() && (policy == SCHED_FIFO || policy == SCHED_RR)) ++n;
    }
    return n;
}

// A pin of ALSA's null PCM, from a private configuration in `dir`.
std::shared_ptr<void> AlsaPin(const fs::path& dir) {
    std::ofstream(dir / "asound.conf") << "pcm.tavi_null { type null }\n";
    setenv("ALSA_CONFIG_PATH", (dir / "asound.conf").c_str(), 1);
    setenv("TAVI_ALSA_PCMS", "tavi_null=Null", 1);
    ksp::SelectDrivers("alsa");
    HRESULT hr;
    auto filter = std::make_shared<CKsAudRenFilter>("alsa:render:tavi_null", &hr, "Null");
    if (filter->Instantiate() != S_OK || filter->EnumeratePins() != S_OK) return nullptr;
    std::shared_ptr<CKsAudPin> pin(filter->CreateRenderPin(Wfx(PcmFormat(2))));
    if (!pin) return nullptr;
    return std::make_shared<std::pair<std::shared_ptr<CKsAudRenFilter>, std::shared_ptr<CKsAudPin>>>(filter, pin);
}

std::shared_ptr<void> Relay(const fs::path&) {
    auto pin = std::make_shared<RelayOnly>();
    return pin->Start() == ERROR_SUCCESS ? pin : nullptr;
}

TEST(DeviceThreads, AskRtkitWhenRefusedDirectly) {
    if (geteuid() != 0) GTEST_SKIP() << "the stand-in rtkit needs root to grant";
    struct Case {
        const char* name;
        const char* trace; // how the trace names the thread
        std::function<std::shared_ptr<void>(const fs::path&)> start;
        bool grant;
    } cases[] = {
        {"ALSA I/O thread, rtkit grants", "ALSA I/O", AlsaPin, true},
        {"ALSA I/O thread, rtkit refuses", "ALSA I/O", AlsaPin, false},
        {"relay thread, rtkit grants", "relay", Relay, true},
        {"relay thread, rtkit refuses", "relay", Relay, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rtkit_standin::PrivateBus bus;
        ASSERT_TRUE(bus.Up());
        char tmpl[] = "/tmp/tavi-devthread.XXXXXX";
        const fs::path dir = mkdtemp(tmpl);
        fs::permissions(dir, fs::perms::all);
        std::unique_ptr<rtkit_standin::Rtkit> rtkit;
        const int status = rtkit_standin::RunUnprivileged(
            bus.address, [&] { rtkit = std::make_unique<rtkit_standin::Rtkit>(bus.address, c.grant); },
            [&] {
                TraceCapture trace(5);
                auto device = c.start(dir);
                if (!device) return 10;
                bool traced = false;
                for (const auto& [level, text] : trace.lines)
                    traced |= text.rfind(std::string(c.trace) + " thread at normal priority", 0) == 0;
                if (traced == c.grant) return 11;
                return RealtimeThreads() == (c.grant ? 1 : 0) ? 0 : 12;
            });
        fs::remove_all(dir);
        ASSERT_TRUE(rtkit->Serving());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "status " << status << " (10: no device, 11: trace, 12: scheduling)";
        const auto requests = rtkit->Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_NE(requests[0].tid, requests[0].pid); // a thread of its own, not the process
        EXPECT_EQ(requests[0].priority, rtkit_standin::kMaxPriority);
        EXPECT_EQ(requests[0].granted, c.grant);
    }
}

} // namespace
