// Loads plug-ins off the dialog's thread. Each job makes a host for a location, loads it and
// restores its program and state on the loader's own thread, one job after another; the result
// comes back on the receiver's thread through a queued call. A job let go of (Stop, an entry
// removed, the dialog closing) never comes back: a load under way in a plug-in process of its
// own is ended at once, and a host that loaded meanwhile is unloaded on the loader's thread.
#pragma once

#include "effect_host_factory.h"

#include <QObject>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class IEffectHost;

class CPluginLoader {
public:
    struct Job {
        std::string location;
        effecthost::HostOptions options;
        int program = -1;                // the program to select first; -1: its current one
        std::vector<std::uint8_t> state; // restored after the program; empty: none
    };
    struct Result {
        std::uint64_t ticket = 0;
        std::string location;
        std::unique_ptr<IEffectHost> host; // null when it did not load
        std::string failure;               // why not
        bool crashed = false;              // it crashed or hung while loading
        bool stateLost = false;            // loaded at its defaults: the state did not restore
    };
    using Done = std::function<void(Result&)>;

    // A hung in-process load cannot be ended: Cancel lets go of it and the destructor leaves its
    // thread behind after this long.
    static constexpr int kJoinWaitMs = 500;

    // done runs on receiver's thread, for jobs not let go of meanwhile.
    CPluginLoader(QObject* receiver, Done done);
    ~CPluginLoader();
    CPluginLoader(const CPluginLoader&) = delete;
    CPluginLoader& operator=(const CPluginLoader&) = delete;

    // Queues a job; its ticket (never 0) names it in the result and to Cancel.
    std::uint64_t Start(Job job);
    void Cancel(std::uint64_t ticket);
    void CancelAll();
    // A host the caller no longer needs, unloaded on the loader's thread.
    void Dispose(std::unique_ptr<IEffectHost> host);

private:
    // Shared with the thread, which may outlive the loader when an in-process load hangs.
    struct Shared {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::pair<std::uint64_t, Job>> jobs;
        std::vector<std::unique_ptr<IEffectHost>> disposals;
        std::uint64_t current = 0;           // the ticket being loaded
        IEffectHost* loading = nullptr;      // its host while it loads
        bool cancelled = false;              // the current job was let go of
        bool quit = false;
        bool finished = false;               // the thread has left its loop
        std::uint64_t next = 1;
        QObject* receiver = nullptr;         // outlives the loader
        Done done;
    };
    static void Run(std::shared_ptr<Shared> shared);
    static Result Load(std::uint64_t ticket, Job& job, Shared& shared);
    static void AbortCurrent(Shared& shared); // with shared.mutex held

    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
};
