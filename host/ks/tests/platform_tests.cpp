// Events, waits and the device-interface registry of the platform.
#include "ks_driver.h"
#include "ks_test_util.h"

#include <map>
#include <thread>

// Both events are auto-reset and start unsignalled. e[2] is set before e[1], yet a zero-timeout
// wait-any reports the lowest signalled index, 1, and clears only that event. So the second call
// finds e[2] still set, and the third finds neither.
TEST(PlatformEvents, WaitForAnyReportsLowestSignalledIndexAndConsumesOnlyIt) {
    HANDLE e[3];
    for (auto& h : e) h = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    SetEvent(e[2]);
    SetEvent(e[1]);
    EXPECT_EQ(WaitForMultipleObjects(3, e, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(3, e, FALSE, 0), WAIT_OBJECT_0 + 2); // e[2] was left signalled
    EXPECT_EQ(WaitForMultipleObjects(3, e, FALSE, 0), WAIT_TIMEOUT);      // both auto-reset
    for (auto h : e) EXPECT_TRUE(CloseHandle(h));
}

// The event is manual-reset and created signalled, so a successful wait does not clear it. Only
// ResetEvent turns the zero-timeout wait into a timeout.
TEST(PlatformEvents, ManualResetStaysSignalledUntilReset) {
    HANDLE e = CreateEvent(nullptr, TRUE, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    ResetEvent(e);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    CloseHandle(e);
}

TEST(PlatformEvents, SignalFromAnotherThreadWakesAnInfiniteWait) {
    HANDLE e[2] = {CreateEvent(nullptr, FALSE, FALSE, nullptr), CreateEvent(nullptr, FALSE, FALSE, nullptr)};
    // The thread may set e[1] before or after the main thread starts waiting. Either way the
    // infinite wait must return index 1.
    std::thread t([&] { SetEvent(e[1]); });
    EXPECT_EQ(WaitForMultipleObjects(2, e, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
    // Joining before the handles are closed keeps the thread's SetEvent from running on a closed
    // handle.
    t.join();
    CloseHandle(e[0]);
    CloseHandle(e[1]);
}

TEST(PlatformEvents, BadArgumentsFailTheWait) {
    HANDLE e = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    // The second entry is an address that was never returned by CreateEvent.
    HANDLE bogus[2] = {e, reinterpret_cast<HANDLE>(0x7FFF0000)};
    EXPECT_EQ(WaitForMultipleObjects(2, bogus, FALSE, 0), WAIT_FAILED);
    // A count of zero fails even though the array holds a live event.
    EXPECT_EQ(WaitForMultipleObjects(0, bogus, FALSE, 0), WAIT_FAILED);
    // The test requires wait-all (TRUE) to fail, even over a single live event.
    EXPECT_EQ(WaitForMultipleObjects(1, bogus, TRUE, 0), WAIT_FAILED);
    CloseHandle(e);
    // After CloseHandle the value is dead: a wait fails, a second close returns FALSE, and the
    // last error reads ERROR_INVALID_HANDLE.
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_FAILED); // closed
    EXPECT_FALSE(CloseHandle(e));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(PlatformEvents, LowBitOfAnEventHandleIsIgnoredWhenSignalling) {
    HANDLE e = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    // The handle value with its low bit set still reaches the same event, as the wait through the
    // untagged handle shows.
    EXPECT_TRUE(SetEvent(reinterpret_cast<HANDLE>(reinterpret_cast<uintptr_t>(e) | 1)));
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    CloseHandle(e);
}

TEST(PlatformConfig, MalformedSimulatedConfigurationIsRejectedWithTheLine) {
    std::string error;
    // The first line parses; the second fails because of its kind word "speaker", and the error
    // text must name that line.
    EXPECT_FALSE(ksp::SetSimulatedDevices("render name=A sink=null\nspeaker name=B\n", &error));
    EXPECT_NE(error.find("line 2"), std::string::npos) << error;
    // A wav source without a file= key is refused.
    EXPECT_FALSE(ksp::SetSimulatedDevices("capture source=wav\n", &error)); // wav needs a file
    // The tone source does not take the key colour, so the whole configuration is refused.
    EXPECT_FALSE(ksp::SetSimulatedDevices("capture source=tone colour=red\n", &error));
}

TEST(PlatformConfig, SimulatedNamesAreMarkedAndListedWithTheirFormats) {
    // The prefix "Simulated " is added only when a name lacks it. "Desk" becomes "Simulated Desk",
    // while "Simulated Mic" is kept as written. Devices are listed in configuration order,
    // rates=44100-48000 sets minRate to 44100, bits=16-24 sets maxBits to 24, and faults=mono caps
    // maxChannels at 1.
    UseSimulated("render name=\"Desk\" sink=null channels=2 rates=44100-48000 bits=16-24\n"
                 "capture name=\"Simulated Mic\" source=silence faults=mono\n");
    auto devices = ksp::ListDevices();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].friendlyName, "Simulated Desk");
    EXPECT_TRUE(devices[0].render);
    EXPECT_EQ(devices[0].minRate, 44100u);
    EXPECT_EQ(devices[0].maxBits, 24u);
    EXPECT_EQ(devices[1].friendlyName, "Simulated Mic");
    EXPECT_EQ(devices[1].maxChannels, 1u);
    EXPECT_EQ(devices[1].driver, "sim");
}

TEST(PlatformConfig, BuiltinSetIsOfferedWithoutConfiguration) {
    // Enumeration is restricted to the simulated driver, and an empty configuration falls back to
    // a built-in set.
    ksp::SelectDrivers("sim");
    ASSERT_TRUE(ksp::SetSimulatedDevices(""));
    auto devices = ksp::ListDevices();
    ASSERT_FALSE(devices.empty());
    // rfind with position 0 works as a prefix test: it returns 0 only when the name starts with
    // "Simulated".
    for (const auto& d : devices) EXPECT_EQ(d.friendlyName.rfind("Simulated", 0), 0u) << d.friendlyName;
}

TEST(PlatformConfig, DeviceOriginsPairTheTwoSidesOfACardOrServer) {
    // ALSA: by the card a PCM names (its id), else by the PCM itself (a server's, "default").
    const struct {
        const char* path;
        const char* card;
        const char* device;
    } alsa[] = {
        {"alsa:capture:plughw:CARD=PCH,DEV=0", "alsa card PCH", "alsa plughw:CARD=PCH,DEV=0"},
        {"alsa:render:plughw:CARD=PCH,DEV=3", "alsa card PCH", "alsa plughw:CARD=PCH,DEV=3"},
        {"alsa:render:sysdefault:CARD=Headset", "alsa card Headset", "alsa sysdefault:CARD=Headset"},
        {"alsa:capture:hw:CARD=Headset,DEV=0", "alsa card Headset", "alsa hw:CARD=Headset,DEV=0"},
        {"alsa:render:pipewire", "alsa pcm pipewire", "alsa pipewire"},
        {"alsa:capture:default", "alsa pcm default", "alsa default"},
        {"alsa:capture:dsnoop", "alsa pcm dsnoop", "alsa dsnoop"},
        {"alsa:capture:", "", ""},
        {"oss:/dev/dsp", "", ""},
    };
    // A PCM naming CARD=id maps to "alsa card id". Any other PCM maps to "alsa pcm" plus its name,
    // and device is always "alsa " plus the PCM name. An empty PCM, or a path that is not ALSA,
    // leaves both fields empty.
    for (const auto& a : alsa) {
        const ksp::DeviceOrigin origin = ksp::OriginOfDevice(a.path);
        EXPECT_EQ(origin.card, a.card) << a.path;
        EXPECT_EQ(origin.device, a.device) << a.path;
    }
    // A card by number is the card whatever its id (here no such card: the number stands).
    EXPECT_EQ(ksp::OriginOfDevice("alsa:capture:hw:29,0").card, "alsa card 29");
    // A card number with no device number still yields the card.
    EXPECT_EQ(ksp::OriginOfDevice("alsa:render:plughw:29").card, "alsa card 29");

    // Simulated: card=, else a loopback pair's loop, else the name.
    UseSimulated("capture name=\"Headset\" source=silence\n"
                 "render name=\"Headset\" sink=null\n"
                 "capture name=\"Mic\" source=silence card=laptop\n"
                 "render name=\"Speakers\" sink=null card=laptop\n"
                 "render name=\"Loop Out\" sink=loopback loop=a\n"
                 "capture name=\"Loop In\" source=loopback loop=a\n");
    std::map<std::string, ksp::DeviceOrigin> origins;
    for (const auto& d : ksp::ListDevices())
        origins[d.friendlyName + (d.render ? " >" : " <")] = ksp::OriginOfDevice(d.path);
    ASSERT_EQ(origins.size(), 6u);
    // With no card= key, same-named capture and render devices share both card and device.
    EXPECT_EQ(origins["Simulated Headset <"].card, origins["Simulated Headset >"].card);
    EXPECT_EQ(origins["Simulated Headset <"].device, origins["Simulated Headset >"].device);
    // card=laptop joins differently named devices on one card while keeping their devices
    // distinct.
    EXPECT_EQ(origins["Simulated Mic <"].card, origins["Simulated Speakers >"].card);
    EXPECT_NE(origins["Simulated Mic <"].device, origins["Simulated Speakers >"].device);
    // loop=a joins the two ends of a loopback pair on one card.
    EXPECT_EQ(origins["Simulated Loop In <"].card, origins["Simulated Loop Out >"].card);
    EXPECT_NE(origins["Simulated Headset <"].card, origins["Simulated Mic <"].card);
    EXPECT_FALSE(origins["Simulated Mic <"].card.empty());
}

TEST(RequestQueue, KeepsOrderAcrossWrapAndGrowth) {
    using ksp::RequestQueue, ksp::StreamRequest;
    RequestQueue q;
    // The headers are never read; their addresses only tag requests. Reuse through % 64 is sound
    // because at most 40 are outstanding at once.
    KSSTREAM_HEADER headers[64];
    std::size_t pushed = 0, popped = 0;
    // Cycle through the ring several times, then fill it past its first capacity.
    for (int round = 0; round < 40; ++round) {
        // After 40 rounds of push 3, pop 3, the head has advanced 120 slots. The final 40 pushes
        // therefore start from an offset head, so any growth has to copy elements from the head
        // onward rather than from slot 0.
        for (int k = 0; k < 3; ++k) q.push_back(StreamRequest{&headers[pushed++ % 64], nullptr, false, 0});
        // pop_front sits in the loop increment, so each front is checked before it is removed.
        for (int k = 0; k < 3; ++k, q.pop_front()) EXPECT_EQ(q.front().header, &headers[popped++ % 64]);
    }
    for (int k = 0; k < 40; ++k) q.push_back(StreamRequest{&headers[pushed++ % 64], nullptr, false, 0});
    EXPECT_EQ(q.size(), 40u);
    std::size_t expected = popped;
    // Iterating with range-for must give FIFO order without consuming anything.
    for (StreamRequest& r : q) EXPECT_EQ(r.header, &headers[expected++ % 64]);
    while (!q.empty()) {
        EXPECT_EQ(q.front().header, &headers[popped++ % 64]);
        q.pop_front();
    }
    // 120 requests in the rounds plus 40 afterwards give 160 on both counts.
    EXPECT_EQ(popped, pushed);
}
