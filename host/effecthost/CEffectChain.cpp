#include "CEffectChain.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <utility>

namespace {

std::int64_t NowNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Blends an entry's output with its input over the block: towards the output (fading in) or
// back to the input (fading out), so the last sample of a fade-out is the input itself and the
// first of a fade-in is nearly so.
void Crossfade(std::int16_t* wet, const std::int16_t* dry, int frames, bool in) {
    for (int j = 0; j < frames; ++j) {
        const float w = static_cast<float>(j + 1) / static_cast<float>(frames);
        const float wetShare = in ? w : 1.0f - w;
        for (int c = 0; c < 2; ++c) {
            const std::size_t i = static_cast<std::size_t>(2 * j + c);
            const float d = dry[i];
            wet[i] = static_cast<std::int16_t>(std::lrint(d + (static_cast<float>(wet[i]) - d) * wetShare));
        }
    }
}

} // namespace

CEffectChain::CEffectChain(Maker maker) : m_maker(std::move(maker)) {
    Publish();
}

CEffectChain::~CEffectChain() {
    m_published.store(nullptr);
}

// ---- The entries (controlling thread) ----

bool CEffectChain::Insert(int index, const std::string& location) {
    if (index < 0 || index > Size()) return false;
    if (Size() >= kMaxEntries) {
        m_loadFailure = "the chain holds " + std::to_string(kMaxEntries) + " effects at most";
        return false;
    }
    if (!m_maker) {
        m_loadFailure = "no way to make a host for " + location;
        return false;
    }
    std::unique_ptr<IEffectHost> host = m_maker(location);
    if (!host) {
        m_loadFailure = "no host for " + location;
        return false;
    }
    if (!host->Load(location.c_str())) {
        m_loadFailure = host->LoadFailure();
        return false;
    }
    return Insert(index, std::move(host), location);
}

bool CEffectChain::Insert(int index, std::unique_ptr<IEffectHost> host, const std::string& location) {
    if (index < 0 || index > Size() || Size() >= kMaxEntries || !host || !host->IsLoaded()) return false;
    auto entry = std::make_unique<Entry>();
    entry->host = std::move(host);
    entry->location = location;
    SetupForStream(*entry); // before the stream thread can see it
    entry->pending = Fade::kIn;
    m_entries.insert(m_entries.begin() + index, std::move(entry));
    m_loadFailure.clear();
    Publish();
    return true;
}

bool CEffectChain::Remove(int index) {
    if (!Valid(index)) return false;
    Entry& entry = *m_entries[static_cast<std::size_t>(index)];
    if (!entry.bypassed) {
        entry.pending = Fade::kOut;
        Publish();
    }
    std::unique_ptr<Entry> gone = std::move(m_entries[static_cast<std::size_t>(index)]);
    m_entries.erase(m_entries.begin() + index);
    Publish();
    Dispose(std::move(gone));
    return true;
}

bool CEffectChain::Move(int from, int to) {
    if (!Valid(from) || !Valid(to)) return false;
    if (from == to) return true;
    Entry* entry = m_entries[static_cast<std::size_t>(from)].get();
    if (!entry->bypassed) {
        entry->pending = Fade::kOut;
        Publish();
    }
    std::unique_ptr<Entry> moving = std::move(m_entries[static_cast<std::size_t>(from)]);
    m_entries.erase(m_entries.begin() + from);
    m_entries.insert(m_entries.begin() + to, std::move(moving));
    if (!entry->bypassed) entry->pending = Fade::kIn;
    Publish();
    return true;
}

bool CEffectChain::SetBypassed(int index, bool bypassed) {
    if (!Valid(index)) return false;
    Entry& entry = *m_entries[static_cast<std::size_t>(index)];
    if (entry.bypassed == bypassed) return true;
    entry.bypassed = bypassed;
    entry.pending = bypassed ? Fade::kOut : Fade::kIn;
    Publish();
    return true;
}

bool CEffectChain::Bypassed(int index) const {
    return Valid(index) && m_entries[static_cast<std::size_t>(index)]->bypassed;
}

IEffectHost* CEffectChain::Host(int index) const {
    return Valid(index) ? m_entries[static_cast<std::size_t>(index)]->host.get() : nullptr;
}

std::string CEffectChain::Location(int index) const {
    return Valid(index) ? m_entries[static_cast<std::size_t>(index)]->location : std::string();
}

void CEffectChain::SetupForStream(Entry& entry) {
    const std::int32_t frames = m_blockFrames.load();
    if (frames <= 0) return; // the stream's Setup does it
    entry.host->Setup(m_sampleRate.load(), frames);
    entry.setupFrames = frames;
}

// ---- Publishing snapshots (controlling thread) ----

void CEffectChain::Publish() {
    // Without blocks arriving there is nothing to fade: the next stream starts with the chain
    // as it is, and so does a caller that processes by itself (a render, a test).
    const bool fade = Streaming();
    auto next = std::make_unique<Snapshot>();
    next->generation = ++m_generation;
    for (const auto& entry : m_entries) {
        Slot& slot = next->places[static_cast<std::size_t>(next->count++)];
        slot.entry = entry.get();
        slot.wet = !entry->bypassed && entry->pending != Fade::kOut;
        slot.fade = fade ? entry->pending : Fade::kNone;
        entry->pending = Fade::kNone;
    }
    const std::uint64_t generation = next->generation;
    std::unique_ptr<Snapshot> previous = std::move(m_current);
    m_current = std::move(next);
    m_published.store(m_current.get());
    // A fade happens on the first block that sees its snapshot: let that block pass before the
    // next change, and before the previous snapshot goes.
    while (Streaming() && (m_taken.load() < generation || (previous && m_hazard.load() == previous.get())))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The stream thread re-reads the published pointer after announcing the one it holds, so
    // once it is seen not holding the previous snapshot it never will again.
    if (previous && m_hazard.load() == previous.get()) m_retired.push_back(std::move(previous));
    Sweep();
}

// Blocks are arriving: one began or ended within two block periods (and a margin for a loaded
// machine). A stream that stopped, or a block stuck in a plug-in, is not waited for.
bool CEffectChain::Streaming() const {
    const std::int64_t last = m_lastBlockNanos.load();
    const std::int32_t frames = m_blockFrames.load();
    const std::uint32_t rate = m_sampleRate.load();
    if (last == 0 || frames <= 0 || rate == 0) return false;
    const std::int64_t period = static_cast<std::int64_t>(frames) * 1000000000 / rate;
    return NowNanos() - last < 2 * period + 50000000;
}

void CEffectChain::Sweep() {
    const Snapshot* held = m_hazard.load();
    std::erase_if(m_retired, [held](const std::unique_ptr<Snapshot>& s) { return s.get() != held; });
    if (m_retired.empty()) m_gone.clear();
}

void CEffectChain::Dispose(std::unique_ptr<Entry> entry) {
    m_goneFaults += entry->host->FaultCount();
    m_goneSilenced += entry->host->SilencedCount();
    m_goneLate += entry->host->LateCount();
    if (m_retired.empty())
        entry.reset(); // unloads the plug-in (ends its process)
    else
        m_gone.push_back(std::move(entry));
}

// ---- The stream thread ----

const CEffectChain::Snapshot* CEffectChain::Acquire() {
    const Snapshot* s = m_published.load();
    for (;;) {
        m_hazard.store(s);
        const Snapshot* again = m_published.load();
        if (again == s) return s;
        s = again;
    }
}

void CEffectChain::Release() {
    m_hazard.store(nullptr);
}

void CEffectChain::Setup(std::uint32_t sampleRate, std::int32_t blockSize) {
    m_lastBlockNanos.store(NowNanos());
    if (blockSize <= 0 || blockSize > kMaxBlockSize) {
        m_frames = 0; // refused: blocks pass untouched
        return;
    }
    m_rate = sampleRate;
    m_frames = blockSize;
    m_dry.resize(static_cast<std::size_t>(blockSize) * 2);
    m_sampleRate.store(sampleRate);
    m_blockFrames.store(blockSize);
    const Snapshot* s = Acquire();
    if (s) {
        for (int i = 0; i < s->count; ++i) {
            Entry& entry = *s->places[static_cast<std::size_t>(i)].entry;
            entry.host->Setup(sampleRate, blockSize);
            entry.setupFrames = blockSize;
        }
        // A new stream starts with the chain as it is: no fades from changes made while stopped.
        m_seen = s->generation;
        m_taken.store(s->generation);
    }
    Release();
}

void CEffectChain::Process(std::int16_t* samples) {
    const auto begin = std::chrono::steady_clock::now();
    const auto given = std::exchange(m_givenDeadline, std::chrono::steady_clock::time_point{});
    m_lastBlockNanos.store(std::chrono::duration_cast<std::chrono::nanoseconds>(begin.time_since_epoch()).count());
    const Snapshot* s = Acquire();
    if (s && m_frames > 0) { // else a refused set-up: the block passes untouched
        // The entries share one deadline: the one given (the engine's, from what the output has
        // queued), else half the block, what one host has. One that waits for a stuck plug-in
        // leaves the others their time.
        auto deadline = given;
        if (deadline == std::chrono::steady_clock::time_point{})
            deadline = begin + std::chrono::nanoseconds(500'000'000LL * m_frames / std::max<std::uint32_t>(1, m_rate));
        const bool fresh = s->generation != m_seen;
        for (int i = 0; i < s->count; ++i) {
            const Slot& slot = s->places[static_cast<std::size_t>(i)];
            const Fade fade = fresh ? slot.fade : Fade::kNone;
            if (!slot.wet && fade != Fade::kOut) continue;
            Entry& entry = *slot.entry;
            if (entry.setupFrames != m_frames) { // spliced in while the stream was set up anew
                entry.host->Setup(m_rate, m_frames);
                entry.setupFrames = m_frames;
            }
            entry.host->SetBlockDeadline(deadline);
            if (fade == Fade::kNone) {
                entry.host->Process(samples);
                continue;
            }
            std::memcpy(m_dry.data(), samples, m_dry.size() * sizeof(std::int16_t));
            entry.host->Process(samples);
            Crossfade(samples, m_dry.data(), m_frames, fade == Fade::kIn);
        }
    }
    if (s) { // taken even when nothing was processed: the controlling thread waits for it
        m_seen = s->generation;
        m_taken.store(s->generation);
    }
    Release();
    m_lastBlockNanos.store(NowNanos());
}

// ---- The rest of the contract ----

bool CEffectChain::Load(const char* location) {
    if (!m_maker) {
        m_loadFailure = std::string("no way to make a host for ") + location;
        return false;
    }
    Unload();
    m_goneFaults = m_goneSilenced = m_goneLate = 0; // counts start again with a new load
    return Insert(0, location);
}

void CEffectChain::Unload() {
    if (m_entries.empty()) return;
    for (auto& entry : m_entries)
        if (!entry->bypassed) entry->pending = Fade::kOut;
    Publish();
    std::vector<std::unique_ptr<Entry>> gone = std::move(m_entries);
    m_entries.clear();
    Publish();
    for (auto& entry : gone) Dispose(std::move(entry));
}

std::string CEffectChain::Name() const {
    std::string name;
    for (const auto& entry : m_entries) {
        if (!name.empty()) name += " → ";
        name += entry->host->Name();
    }
    return name;
}

std::uint64_t CEffectChain::FaultCount() const {
    std::uint64_t n = m_goneFaults;
    for (const auto& entry : m_entries) n += entry->host->FaultCount();
    return n;
}

std::uint64_t CEffectChain::SilencedCount() const {
    std::uint64_t n = m_goneSilenced;
    for (const auto& entry : m_entries) n += entry->host->SilencedCount();
    return n;
}

std::uint64_t CEffectChain::LateCount() const {
    std::uint64_t n = m_goneLate;
    for (const auto& entry : m_entries) n += entry->host->LateCount();
    return n;
}

int CEffectChain::LatencyFrames() const {
    int frames = 0;
    for (const auto& entry : m_entries)
        if (!entry->bypassed) frames += entry->host->LatencyFrames();
    return frames;
}

int CEffectChain::Programs() const {
    return First() ? First()->Programs() : 0;
}

std::string CEffectChain::ProgramName(int index) {
    return First() ? First()->ProgramName(index) : std::string();
}

std::int32_t CEffectChain::SetProgram(std::int32_t index) {
    return First() ? First()->SetProgram(index) : -1;
}

int CEffectChain::ParameterCount() const {
    return First() ? First()->ParameterCount() : 0;
}

EffectParameterInfo CEffectChain::ParameterInfo(int index) {
    return First() ? First()->ParameterInfo(index) : EffectParameterInfo{};
}

float CEffectChain::GetParameter(int index) {
    return First() ? First()->GetParameter(index) : 0.0f;
}

bool CEffectChain::GetParameters(std::vector<float>& values) {
    return First() && First()->GetParameters(values);
}

void CEffectChain::SetParameter(int index, float value) {
    if (First()) First()->SetParameter(index, value);
}

std::string CEffectChain::ParameterDisplay(int index) {
    return First() ? First()->ParameterDisplay(index) : std::string();
}

bool CEffectChain::GetState(std::vector<std::uint8_t>& state) {
    return First() && First()->GetState(state);
}

bool CEffectChain::KnownState(std::vector<std::uint8_t>& state) {
    return First() && First()->KnownState(state);
}

bool CEffectChain::SetState(const std::vector<std::uint8_t>& state) {
    return First() && First()->SetState(state);
}

bool CEffectChain::HasEditor() const {
    return First() && First()->HasEditor();
}

bool CEffectChain::EditorSize(int& width, int& height) {
    return First() && First()->EditorSize(width, height);
}

bool CEffectChain::OpenEditor(unsigned long parentWindow) {
    return First() && First()->OpenEditor(parentWindow);
}

void CEffectChain::IdleEditor() {
    if (First()) First()->IdleEditor();
}

void CEffectChain::CloseEditor() {
    if (First()) First()->CloseEditor();
}

bool CEffectChain::EditorResizable() const {
    return First() && First()->EditorResizable();
}

bool CEffectChain::ResizeEditor(int width, int height) {
    return First() && First()->ResizeEditor(width, height);
}
