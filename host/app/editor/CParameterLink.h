// The plain editor's line to the plug-in: a thread of its own makes every call, so that a
// plug-in in another process (each call a round trip, and one that hangs or is being restarted
// holds a call for seconds) never holds up the user interface. It reads the controls'
// descriptions once, then every value each period in one request, and the displayed text of the
// values that changed (of all of them now and then); the user's moves go out at once, the
// latest per control. No Qt: readings are collected here and the owner is told to take them.
#pragma once

#include "IEffectHost.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class CParameterLink {
public:
    static constexpr std::chrono::milliseconds kPeriod{20};
    // All displayed texts are read again this often (a text may follow another control).
    static constexpr std::chrono::milliseconds kDisplayRefresh{1000};

    struct Facts {
        std::string name;
        int latencyFrames = 0;
        std::vector<EffectParameterInfo> controls;
    };
    struct Reading {
        bool answered = false; // false: the plug-in cannot be asked now (being restarted)
        std::vector<float> values;
        // Per control: the value read predates a move still on its way, so it would undo it.
        std::vector<bool> stale;
        std::map<int, std::string> displays; // the texts read since the last Take
        int latencyFrames = 0;
    };

    // wake is called on the link's thread whenever there is something to Take; the owner
    // passes it to its own thread. The link starts at once.
    CParameterLink(IEffectHost& host, std::function<void()> wake);
    // Stops and waits for the thread (at most as long as one call into the plug-in takes).
    ~CParameterLink();
    CParameterLink(const CParameterLink&) = delete;
    CParameterLink& operator=(const CParameterLink&) = delete;

    // Sends a value to the plug-in (replacing one of the same control not yet sent).
    void Set(int index, float value);

    // The descriptions once read (again after a restart of the plug-in), else nothing.
    std::optional<Facts> TakeFacts();
    // The readings since the last call, merged; nothing when none came.
    std::optional<Reading> TakeReading();
    // Waits up to timeout for the descriptions to be read.
    bool WaitForFacts(std::chrono::milliseconds timeout);

    // For a plug-in that will never be unloaded (stuck in a block): the thread is left to end
    // by itself, as the host stays.
    void Abandon();

private:
    struct Shared;
    static void Run(std::shared_ptr<Shared> shared, IEffectHost* host);

    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
};
