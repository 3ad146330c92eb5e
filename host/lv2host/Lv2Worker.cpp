/*
 * Carries out LV2 worker requests in two ways. ScheduleWork queues each request in a ring and
 * releases a semaphore, and a thread started by Start drains the ring under m_workLock. WorkNow
 * runs the request at once under the same lock. Respond writes each answer into the ring its
 * handle names, and DeliverResponses, called by the stream thread before run(), passes those
 * answers to the plug-in.
 */
#include "Lv2Worker.h"

Lv2Worker::Lv2Worker() {
    m_schedule.handle = this;
    m_schedule.schedule_work = ScheduleWork;
    m_restoreSchedule.handle = this;
    m_restoreSchedule.schedule_work = WorkNow;
}

Lv2Worker::~Lv2Worker() {
    Stop();
}

void Lv2Worker::Start(const LV2_Worker_Interface* iface, LV2_Handle instance) {
    // Stopping first joins any thread from a previous instance. Without a work() function, no
    // thread starts and both schedule callbacks fail.
    Stop();
    m_iface = iface && iface->work ? iface : nullptr;
    m_instance = instance;
    if (!m_iface) return;
    m_scratch.resize(m_responses.Capacity()); // no message is larger than its ring
    m_quit = false;
    m_thread = std::thread([this] { Loop(); });
}

void Lv2Worker::Stop() {
    // m_quit is set before the semaphore is released, so the woken thread sees it and returns.
    if (m_thread.joinable()) {
        m_quit = true;
        m_wake.release();
        m_thread.join();
    }
    // Cleared after the join, so later schedule calls return LV2_WORKER_ERR_UNKNOWN.
    m_iface = nullptr;
}

LV2_Worker_Status Lv2Worker::ScheduleWork(LV2_Worker_Schedule_Handle handle, std::uint32_t size, const void* data) {
    auto* self = static_cast<Lv2Worker*>(handle);
    if (!self->m_iface) return LV2_WORKER_ERR_UNKNOWN;
    // When the ring is full, nothing is queued and no wake is released.
    if (!self->m_requests.Write(data, size)) return LV2_WORKER_ERR_NO_SPACE;
    self->m_wake.release();
    return LV2_WORKER_SUCCESS;
}

LV2_Worker_Status Lv2Worker::WorkNow(LV2_Worker_Schedule_Handle handle, std::uint32_t size, const void* data) {
    auto* self = static_cast<Lv2Worker*>(handle);
    if (!self->m_iface) return LV2_WORKER_ERR_UNKNOWN;
    // Restoring is not real-time: the work is done here; its answers still wait for the next run.
    std::lock_guard<std::mutex> guard(self->m_workLock);
    return self->m_iface->work(self->m_instance, Respond, &self->m_syncResponses, size, data);
}

LV2_Worker_Status Lv2Worker::Respond(LV2_Worker_Respond_Handle handle, std::uint32_t size, const void* data) {
    auto* ring = static_cast<MessageRing*>(handle);
    return ring->Write(data, size) ? LV2_WORKER_SUCCESS : LV2_WORKER_ERR_NO_SPACE;
}

void Lv2Worker::Loop() {
    std::vector<std::uint8_t> request;
    for (;;) {
        m_wake.acquire();
        // Quit is checked before draining, so requests still queued at Stop are never worked.
        if (m_quit) return;
        // Each wake drains every queued request, so later releases may find the ring empty and
        // simply wait again.
        while (m_requests.Read(request)) {
            std::lock_guard<std::mutex> guard(m_workLock);
            m_iface->work(m_instance, Respond, &m_responses, static_cast<std::uint32_t>(request.size()),
                          request.data());
        }
    }
}

void Lv2Worker::Deliver(MessageRing& ring) {
    std::uint32_t size = 0;
    // Answers are taken even when the plug-in has no work_response, so the rings never fill.
    while (ring.Peek(size)) {
        ring.Take(m_scratch.data(), size);
        if (m_iface->work_response) m_iface->work_response(m_instance, size, m_scratch.data());
    }
}

void Lv2Worker::DeliverResponses() {
    if (!m_iface) return;
    // Answers from the worker thread are delivered before those from work done at once.
    Deliver(m_responses);
    Deliver(m_syncResponses);
}

void Lv2Worker::EndRun() {
    if (m_iface && m_iface->end_run) m_iface->end_run(m_instance);
}
