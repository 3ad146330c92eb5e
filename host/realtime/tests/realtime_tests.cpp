// Real-time scheduling when SCHED_FIFO is refused: the request to rtkit, against a stand-in
// RealtimeKit1 service on a private system bus started by the test (rtkit_standin.h).
#include "realtime.h"
#include "rtkit_standin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using rtkit_standin::kMaxPriority;

struct Asked {
    realtime::Grant grant = realtime::Grant::None;
    int priority = -1;
    long long pid = 0, tid = 0;
    char notice[1024] = {};
};

// As an unprivileged user, asks for real-time for a thread of its own; returns what it got.
// `ready` runs in the parent meanwhile.
template <class Ready> Asked AskAsUnprivileged(const std::string& busAddress, Ready ready) {
    int back[2];
    if (pipe(back) != 0) return {};
    const int status = rtkit_standin::RunUnprivileged(busAddress, ready, [&] {
        close(back[0]);
        Asked asked;
        int wake[2];
        if (pipe(wake) != 0) return 4;
        std::atomic<pid_t> tid{0};
        std::thread stream([&] {
            tid = gettid();
            char b;
            (void)!read(wake[0], &b, 1);
        });
        while (tid == 0) std::this_thread::yield();
        const realtime::Result r = realtime::Raise(stream.native_handle(), tid, realtime::priority::kStream);
        (void)!write(wake[1], "x", 1);
        stream.join();
        asked.grant = r.grant;
        asked.priority = r.priority;
        asked.pid = getpid();
        asked.tid = tid;
        snprintf(asked.notice, sizeof asked.notice, "%s", realtime::RefusalNotice(r).c_str());
        return write(back[1], &asked, sizeof asked) == sizeof asked ? 0 : 5;
    });
    close(back[1]);
    Asked asked;
    const bool got = read(back[0], &asked, sizeof asked) == sizeof asked;
    close(back[0]);
    EXPECT_TRUE(got && WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the asking child failed: " << status;
    return asked;
}

TEST(Realtime, DirectWhenTheLimitAllowsIt) {
    if (geteuid() != 0) {
        rlimit limit{};
        getrlimit(RLIMIT_RTPRIO, &limit);
        if (limit.rlim_cur < 1) GTEST_SKIP() << "no rtprio limit here";
    }
    std::atomic<bool> done{false};
    std::atomic<pid_t> tid{0};
    std::thread t([&] {
        tid = gettid();
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (tid == 0) std::this_thread::yield();
    const realtime::Result r = realtime::Raise(t.native_handle(), tid, realtime::priority::kStream);
    int policy = 0;
    sched_param param{};
    pthread_getschedparam(t.native_handle(), &policy, &param);
    done = true;
    t.join();
    EXPECT_EQ(r.grant, realtime::Grant::Direct);
    EXPECT_EQ(policy, SCHED_FIFO);
    EXPECT_EQ(param.sched_priority, r.priority);
    EXPECT_STREQ(realtime::Describe(r.grant), "real-time (SCHED_FIFO)");
}

// A thread started real-time is so from its first instruction: its first block must not run at
// normal priority while the request is still on its way.
TEST(Realtime, AThreadStartedRealtimeRunsItsBodyRaised) {
    if (geteuid() != 0) {
        rlimit limit{};
        getrlimit(RLIMIT_RTPRIO, &limit);
        if (limit.rlim_cur < static_cast<rlim_t>(realtime::priority::kDevice)) GTEST_SKIP() << "no rtprio limit here";
    }
    int policy = -1;
    sched_param param{};
    realtime::Result r;
    std::thread t = realtime::StartThread(
        [&] {
            policy = sched_getscheduler(0); // the kernel's word, not glibc's record of its own call
            sched_getparam(0, &param);
        },
        realtime::priority::kDevice, r);
    t.join();
    EXPECT_EQ(r.grant, realtime::Grant::Direct);
    EXPECT_EQ(policy, SCHED_FIFO);
    EXPECT_EQ(param.sched_priority, realtime::priority::kDevice);
}

// Refused directly: rtkit grants (at its maximum priority, with RLIMIT_RTTIME set first), refuses,
// or is not there at all; the last two leave one notice saying what to do.
TEST(Realtime, ThroughRtkitWhenRefusedDirectly) {
    if (geteuid() != 0) GTEST_SKIP() << "the stand-in rtkit needs root to grant";
    struct Case {
        const char* name;
        bool bus, service, grant;
        realtime::Grant want;
        const char* why; // in the notice when refused
    } cases[] = {
        {"rtkit grants", true, true, true, realtime::Grant::Rtkit, ""},
        {"rtkit refuses", true, true, false, realtime::Grant::None, "Operation not permitted"},
        {"no rtkit on the bus", true, false, false, realtime::Grant::None, "rtkit did not answer"},
        {"no system bus", false, false, false, realtime::Grant::None, "no system bus"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rtkit_standin::PrivateBus bus;
        ASSERT_TRUE(bus.Up());
        std::unique_ptr<rtkit_standin::Rtkit> rtkit;
        const std::string address = c.bus ? bus.address : "unix:path=/nonexistent/tavi-bus";
        const auto begin = std::chrono::steady_clock::now();
        const Asked asked = AskAsUnprivileged(address, [&] {
            if (c.service) {
                rtkit = std::make_unique<rtkit_standin::Rtkit>(bus.address, c.grant);
                ASSERT_TRUE(rtkit->Serving());
            }
        });
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
        EXPECT_EQ(asked.grant, c.want) << asked.notice;
        if (c.want == realtime::Grant::Rtkit) {
            EXPECT_EQ(asked.priority, kMaxPriority); // 80 asked, rtkit's maximum given
            const auto requests = rtkit->Requests();
            ASSERT_EQ(requests.size(), 1u);
            EXPECT_EQ(requests[0].pid, asked.pid);
            EXPECT_EQ(requests[0].tid, asked.tid);
            EXPECT_EQ(requests[0].priority, kMaxPriority);
            EXPECT_STREQ(realtime::Describe(asked.grant), "real-time (through rtkit)");
        } else {
            const std::string notice = asked.notice;
            EXPECT_NE(notice.find(c.why), std::string::npos) << notice;
            EXPECT_NE(notice.find("may crackle"), std::string::npos) << notice;
            EXPECT_NE(notice.find("'audio' group"), std::string::npos) << notice;
            EXPECT_NE(notice.find("rtkit package"), std::string::npos) << notice;
            EXPECT_STREQ(realtime::Describe(asked.grant), "normal priority");
        }
    }
}

} // namespace
