// The LV2 worker, with the two schedule features the worker extension defines: the one given at
// instantiation, for run(), sends the work through a lock-free ring to a thread of its own; the
// one given to state restore does the work at once on the restoring thread. Either way the
// answers are handed to the plug-in before its next run().
#pragma once

#include "MessageRing.h"

#include <lv2/worker/worker.h>

#include <atomic>
#include <mutex>
#include <semaphore>
#include <thread>
#include <vector>

class Lv2Worker {
public:
    Lv2Worker();
    ~Lv2Worker();
    Lv2Worker(const Lv2Worker&) = delete;
    Lv2Worker& operator=(const Lv2Worker&) = delete;

    // The feature handed to instantiate (scheduling from run()) and the one handed to state
    // restore.
    LV2_Worker_Schedule* Schedule() { return &m_schedule; }
    LV2_Worker_Schedule* RestoreSchedule() { return &m_restoreSchedule; }

    // After instantiation: the plug-in's side, or null when it has none (the thread never starts).
    void Start(const LV2_Worker_Interface* iface, LV2_Handle instance);
    void Stop();

    // Stream thread, before run(): hands every waiting answer to the plug-in.
    void DeliverResponses();
    // Stream thread, after run().
    void EndRun();

private:
    static LV2_Worker_Status ScheduleWork(LV2_Worker_Schedule_Handle handle, std::uint32_t size, const void* data);
    static LV2_Worker_Status WorkNow(LV2_Worker_Schedule_Handle handle, std::uint32_t size, const void* data);
    static LV2_Worker_Status Respond(LV2_Worker_Respond_Handle handle, std::uint32_t size, const void* data);
    void Loop();
    void Deliver(MessageRing& ring);

    LV2_Worker_Schedule m_schedule{};
    LV2_Worker_Schedule m_restoreSchedule{};
    const LV2_Worker_Interface* m_iface = nullptr;
    LV2_Handle m_instance = nullptr;

    MessageRing m_requests{1 << 16};
    MessageRing m_responses{1 << 16};     // written by the worker thread
    MessageRing m_syncResponses{1 << 16}; // written by threads doing work at once
    std::vector<std::uint8_t> m_scratch;  // the stream thread's copy of one answer

    std::mutex m_workLock; // work() is never called twice at once
    std::counting_semaphore<> m_wake{0}; // released once per request, without a lock
    std::atomic<bool> m_quit{false};
    std::thread m_thread;
};
