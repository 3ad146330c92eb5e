/*
 * Runs plug-in loads one at a time on a worker thread that shares a mutex-guarded Shared block
 * with this object. Start queues a job under a ticket, and Run takes the jobs in order and calls
 * Load without holding the lock. Run then posts each wanted result to the receiver as a queued
 * call. Cancel and CancelAll drop queued jobs, or mark the current job cancelled and abort an
 * isolated host. Dispose hands hosts to the thread to destroy, and the destructor makes the thread
 * quit, then joins it or detaches it after a timed wait.
 */
#include "CPluginLoader.h"

#include "CIsolatedHost.h"
#include "IEffectHost.h"

#include <chrono>
#include <utility>

CPluginLoader::CPluginLoader(QObject* receiver, Done done) : m_shared(std::make_shared<Shared>()) {
    m_shared->receiver = receiver;
    m_shared->done = std::move(done);
    m_thread = std::thread(Run, m_shared);
}

CPluginLoader::~CPluginLoader() {
    Shared& s = *m_shared;
    std::unique_lock lock(s.mutex);
    s.quit = true;
    s.jobs.clear();
    AbortCurrent(s);
    s.wake.notify_all();
    // A load in a plug-in process ends at once; one hanging in this process cannot be ended, and
    // its thread is left to it (it holds what it needs).
    const bool ended = s.wake.wait_for(lock, std::chrono::milliseconds(kJoinWaitMs), [&] { return s.finished; });
    lock.unlock();
    if (ended)
        m_thread.join();
    else
        m_thread.detach();
}

std::uint64_t CPluginLoader::Start(Job job) {
    std::lock_guard lock(m_shared->mutex);
    // next starts at 1 and only grows, so 0 stays free to mean that no job is current.
    const std::uint64_t ticket = m_shared->next++;
    m_shared->jobs.emplace_back(ticket, std::move(job));
    m_shared->wake.notify_all();
    return ticket;
}

void CPluginLoader::Cancel(std::uint64_t ticket) {
    std::lock_guard lock(m_shared->mutex);
    auto& jobs = m_shared->jobs;
    for (auto it = jobs.begin(); it != jobs.end(); ++it)
        if (it->first == ticket) {
            jobs.erase(it);
            return;
        }
    // A ticket that is neither queued nor current, because it has finished or is unknown, is
    // ignored.
    if (m_shared->current == ticket) AbortCurrent(*m_shared);
}

void CPluginLoader::CancelAll() {
    std::lock_guard lock(m_shared->mutex);
    m_shared->jobs.clear();
    AbortCurrent(*m_shared);
}

void CPluginLoader::Dispose(std::unique_ptr<IEffectHost> host) {
    if (!host) return;
    std::lock_guard lock(m_shared->mutex);
    m_shared->disposals.push_back(std::move(host));
    m_shared->wake.notify_all();
}

void CPluginLoader::AbortCurrent(Shared& s) {
    if (s.current == 0) return;
    s.cancelled = true;
    // Only a host in its own process can be stopped; an in-process load runs to its end, and its
    // result is then dropped.
    if (auto* isolated = dynamic_cast<CIsolatedHost*>(s.loading)) isolated->Abort();
}

void CPluginLoader::Run(std::shared_ptr<Shared> shared) {
    Shared& s = *shared;
    std::unique_lock lock(s.mutex);
    for (;;) {
        s.wake.wait(lock, [&] { return s.quit || !s.jobs.empty() || !s.disposals.empty(); });
        if (!s.disposals.empty()) {
            // Disposals are handled before any next job or quitting, and the hosts are destroyed
            // with the lock released so that Start, Cancel and Dispose are not held up while
            // plug-ins unload.
            auto hosts = std::move(s.disposals);
            s.disposals.clear();
            lock.unlock();
            hosts.clear(); // each unloads as it goes
            lock.lock();
            continue;
        }
        if (s.quit) break;
        auto [ticket, job] = std::move(s.jobs.front());
        s.jobs.pop_front();
        s.current = ticket;
        s.cancelled = false;
        lock.unlock();
        auto result = std::make_shared<Result>(Load(ticket, job, s));
        lock.lock();
        // A job that was cancelled or quit during Load gets no callback; its result, with any host
        // in it, is destroyed outside the lock.
        const bool wanted = !s.cancelled && !s.quit;
        s.current = 0;
        s.loading = nullptr;
        if (wanted) {
            // Posted under the lock: once the owner has let go of the job, nothing more comes.
            QMetaObject::invokeMethod(
                s.receiver, [shared, result] { shared->done(*result); }, Qt::QueuedConnection);
            continue;
        }
        lock.unlock();
        result.reset();
        lock.lock();
    }
    // Setting finished wakes the destructor's timed wait.
    s.finished = true;
    s.wake.notify_all();
}

CPluginLoader::Result CPluginLoader::Load(std::uint64_t ticket, Job& job, Shared& s) {
    Result r;
    r.ticket = ticket;
    r.location = job.location;
    std::unique_ptr<IEffectHost> host = effecthost::Create(job.location, job.options);
    {
        std::lock_guard lock(s.mutex);
        // This is checked after the host is made but before it loads, so a job cancelled meanwhile
        // skips loading. loading is published only here, for AbortCurrent to reach.
        if (s.cancelled || s.quit) return r;
        s.loading = host.get();
    }
    // Clear is declared after host, so it is destroyed first. On every return it clears loading
    // before the host can be destroyed, and AbortCurrent never sees a freed host.
    struct Clear {
        Shared& s;
        ~Clear() {
            std::lock_guard lock(s.mutex);
            s.loading = nullptr;
        }
    } clear{s};
    if (!host->Load(job.location.c_str())) {
        auto* isolated = dynamic_cast<CIsolatedHost*>(host.get());
        r.crashed = isolated && isolated->LoadCrashed();
        r.failure = host->LoadFailure();
        return r;
    }
    if (job.program >= 0) host->SetProgram(job.program);
    if (!job.state.empty() && !host->SetState(job.state)) {
        // Half restored is worse than the defaults: loaded again, and the old state let go.
        r.stateLost = true;
        host->Unload();
        // If the reload fails, r.host stays null and stateLost is set.
        if (!host->Load(job.location.c_str())) return r;
        if (job.program >= 0) host->SetProgram(job.program);
    }
    r.host = std::move(host);
    return r;
}
