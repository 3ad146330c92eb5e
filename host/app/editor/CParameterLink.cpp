/*
 * Makes every plug-in call on one worker thread, which shares a mutex-guarded Shared block with
 * the owner. Set queues moves; Run sends them, polls every kPeriod, and posts Facts and a Reading,
 * which TakeFacts and TakeReading hand out. Serials record which moves had been applied when a
 * reading was taken, so TakeReading can flag values older than the user's latest move. Both the
 * link and the thread hold Shared by shared pointer, so an abandoned thread keeps it alive after
 * the link is gone.
 */
#include "CParameterLink.h"

#include <algorithm>
#include <cmath>
#include <mutex>

struct CParameterLink::Shared {
    std::mutex mutex;
    std::condition_variable cv;
    bool stop = false;
    std::function<void()> wake;

    // From the user interface: moves not yet sent, with the serial of each.
    std::map<int, std::pair<float, std::uint64_t>> pending;
    // Counts every Set, starting at 1, so a 0 in sent or applied means no move yet.
    std::uint64_t serial = 0;
    std::vector<std::uint64_t> sent;    // per control: the serial of the latest move made
    std::vector<std::uint64_t> applied; // per control: the serial of the latest move sent

    // To the user interface.
    std::optional<Facts> facts;
    bool factsRead = false;
    std::optional<Reading> reading;
    std::vector<std::uint64_t> readingApplied; // `applied` when reading's values were read

    void Notify() {
        if (wake) wake();
        cv.notify_all();
    }
};

CParameterLink::CParameterLink(IEffectHost& host, std::function<void()> wake)
    : m_shared(std::make_shared<Shared>()) {
    m_shared->wake = std::move(wake);
    m_thread = std::thread(Run, m_shared, &host);
}

CParameterLink::~CParameterLink() {
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->stop = true;
        // Run calls Notify with the lock held, so clearing wake here means the owner's callback is
        // never called once destruction begins.
        m_shared->wake = nullptr;
    }
    m_shared->cv.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void CParameterLink::Abandon() {
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->stop = true;
        m_shared->wake = nullptr;
    }
    m_shared->cv.notify_all();
    // The detached thread keeps its own shared pointer to Shared, which therefore lives until Run
    // returns.
    if (m_thread.joinable()) m_thread.detach();
}

void CParameterLink::Set(int index, float value) {
    {
        std::lock_guard lock(m_shared->mutex);
        Shared& s = *m_shared;
        if (index < 0) return;
        if (static_cast<std::size_t>(index) >= s.sent.size()) s.sent.resize(index + 1, 0);
        // Overwrites any unsent move for this index, so only the newest value and its serial go
        // out.
        s.pending[index] = {value, ++s.serial};
        s.sent[index] = s.serial;
    }
    m_shared->cv.notify_all();
}

std::optional<CParameterLink::Facts> CParameterLink::TakeFacts() {
    std::lock_guard lock(m_shared->mutex);
    std::optional<Facts> facts;
    facts.swap(m_shared->facts);
    return facts;
}

std::optional<CParameterLink::Reading> CParameterLink::TakeReading() {
    std::lock_guard lock(m_shared->mutex);
    Shared& s = *m_shared;
    std::optional<Reading> reading;
    reading.swap(s.reading);
    if (!reading) return reading;
    // For example, Set(3, x) makes sent[3] 5; if applied[3] was 4 when the reading was taken,
    // stale[3] is true. Controls beyond sent's size are never stale.
    reading->stale.assign(reading->values.size(), false);
    for (std::size_t i = 0; i < reading->values.size() && i < s.sent.size(); ++i) {
        const std::uint64_t applied = i < s.readingApplied.size() ? s.readingApplied[i] : 0;
        reading->stale[i] = s.sent[i] > applied;
    }
    return reading;
}

bool CParameterLink::WaitForFacts(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_shared->mutex);
    // Returns false on timeout; it finds nothing to wait for if TakeFacts has already emptied the
    // facts.
    return m_shared->cv.wait_for(lock, timeout, [&] { return m_shared->facts.has_value(); });
}

void CParameterLink::Run(std::shared_ptr<Shared> shared, IEffectHost* host) {
    using Clock = std::chrono::steady_clock;
    Shared& s = *shared;
    std::vector<float> last;        // the values last read
    bool factsValid = false;        // read while the plug-in answered
    bool wasAnswering = true;
    int lastLatency = 0;
    Clock::time_point nextPoll = Clock::now();
    Clock::time_point nextDisplays = Clock::now();
    Facts facts;

    for (;;) {
        std::map<int, std::pair<float, std::uint64_t>> moves;
        {
            std::unique_lock lock(s.mutex);
            // Wakes for a move or a stop, otherwise at the poll time.
            s.cv.wait_until(lock, nextPoll, [&] { return s.stop || !s.pending.empty(); });
            if (s.stop) return;
            moves.swap(s.pending);
        }
        // The user's moves first, so that the reading below already shows them.
        for (const auto& [index, move] : moves)
            if (std::isfinite(move.first)) host->SetParameter(index, move.first);
        if (!moves.empty()) {
            std::lock_guard lock(s.mutex);
            for (const auto& [index, move] : moves) {
                if (static_cast<std::size_t>(index) >= s.applied.size()) s.applied.resize(index + 1, 0);
                // max keeps each serial from going backwards.
                s.applied[index] = std::max(s.applied[index], move.second);
            }
        }
        const Clock::time_point now = Clock::now();
        // A move that arrives before the poll time skips the reading and keeps the deadline, so
        // polling stays on its period.
        if (moves.empty() || now >= nextPoll) nextPoll = now + kPeriod;
        else if (now < nextPoll) continue; // a move alone: the next reading comes at its time

        // The descriptions are read again after any reading the plug-in did not answer.
        if (!factsValid) {
            facts.name = host->Name();
            facts.latencyFrames = host->LatencyFrames();
            const int count = host->ParameterCount();
            facts.controls.clear();
            for (int i = 0; i < count; ++i) facts.controls.push_back(host->ParameterInfo(i));
        }
        std::vector<std::uint64_t> appliedBefore;
        {
            std::lock_guard lock(s.mutex);
            // Snapshot taken before GetParameters; moves applied after this point are not in these
            // values.
            appliedBefore = s.applied;
        }
        std::vector<float> values;
        Reading reading;
        reading.answered = host->GetParameters(values);
        if (!reading.answered) {
            // Descriptions read meanwhile may be empty answers: read them again afterwards.
            factsValid = false;
            // Only the first failure after a run of answers posts an unanswered reading; later
            // failures post nothing.
            if (!wasAnswering) continue;
            wasAnswering = false;
            std::lock_guard lock(s.mutex);
            if (!s.reading) s.reading = Reading{};
            s.reading->answered = false;
            s.Notify();
            continue;
        }
        if (!factsValid) {
            factsValid = true;
            std::lock_guard lock(s.mutex);
            s.facts = facts;
            s.factsRead = true;
            s.Notify();
        }
        // Pads with zeros or truncates, so values has one entry per control.
        values.resize(facts.controls.size(), 0.0f);
        // All texts are read after an unanswered spell, when the count changed, and every
        // kDisplayRefresh; otherwise only the texts of changed values are read.
        const bool allDisplays = !wasAnswering || last.size() != values.size() || now >= nextDisplays;
        if (allDisplays) nextDisplays = now + kDisplayRefresh;
        wasAnswering = true;
        for (std::size_t i = 0; i < values.size(); ++i)
            if (allDisplays || values[i] != last[i])
                reading.displays[static_cast<int>(i)] = host->ParameterDisplay(static_cast<int>(i));
        reading.latencyFrames = host->LatencyFrames();
        const bool changed = allDisplays || values != last || !reading.displays.empty() ||
                             reading.latencyFrames != lastLatency;
        lastLatency = reading.latencyFrames;
        last = values;
        reading.values = std::move(values);
        if (!changed) continue;
        std::lock_guard lock(s.mutex);
        if (s.reading) {
            // Not taken yet: texts read before and not read again stay.
            for (auto& [index, text] : s.reading->displays) reading.displays.emplace(index, std::move(text));
        }
        s.reading = std::move(reading);
        // Ties the stale check in TakeReading to the moves applied before these values were read.
        s.readingApplied = std::move(appliedBefore);
        s.Notify();
    }
}
