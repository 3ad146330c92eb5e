// An ordered chain of effects behind the one effect-host contract: the engine holds it as its
// effect, and each block runs through the entries in order within the same block period. Each
// entry has a host of its own (isolated by default, as the caller's maker makes it), so a
// crash or a late block in one entry passes that entry's input on dry while the others work.
//
// As an IEffectHost the chain adds: LatencyFrames, FaultCount, SilencedCount and LateCount summed over
// the entries (counts of removed entries stay counted); each block's entries share one live block's
// time (the deadline SetBlockDeadline gave, else half the block, as one host has); Load makes a chain of one; the rest
// (programs, parameters, state, editor) is the first entry's, so a chain of one is that host.
// The entries themselves are reached through Host(index).
//
// Changes apply while streaming, on the controlling thread: an added host is loaded and set up
// for the running block size there, then spliced in between blocks fading in over one block; a
// removed or bypassed entry fades out over one block before it leaves; a moved one fades out
// where it was and in where it goes. The stream thread never waits, locks or allocates for
// this: it reads an immutable snapshot of the list through an atomic pointer, announces which
// one it holds (a hazard pointer), and the controlling thread frees a snapshot only once the
// stream thread holds a newer one. The controlling thread waits for the stream thread to pass
// a block boundary after each change while blocks arrive (about one block).
#pragma once

#include "IEffectHost.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CEffectChain : public IEffectHost {
public:
    static constexpr int kMaxEntries = 16;
    // Makes a new, empty host for a location (the caller's choice of isolation and options).
    using Maker = std::function<std::unique_ptr<IEffectHost>(const std::string& location)>;

    explicit CEffectChain(Maker maker = {});
    ~CEffectChain() override;
    CEffectChain(const CEffectChain&) = delete;
    CEffectChain& operator=(const CEffectChain&) = delete;

    // The entries, on the controlling thread. Indices run from 0 (the first to process) to
    // Size() - 1; an index out of range is refused (false, nullptr).
    int Size() const { return static_cast<int>(m_entries.size()); }
    // Makes a host with the maker, loads location in it and splices it in before index (Size():
    // at the end). False, the chain unchanged, when full, without a maker or when the load
    // fails (LoadFailure() says why).
    bool Insert(int index, const std::string& location);
    bool Add(const std::string& location) { return Insert(Size(), location); }
    // Splices in a host the caller loaded (with its program or state already restored).
    bool Insert(int index, std::unique_ptr<IEffectHost> host, const std::string& location);
    // Fades the entry out and unloads it.
    bool Remove(int index);
    // Takes the entry at `from` out and puts it back so that it ends up at index `to`.
    bool Move(int from, int to);
    // A bypassed entry keeps its host loaded and passes its input on untouched.
    bool SetBypassed(int index, bool bypassed);
    bool Bypassed(int index) const;
    // The entry's own host (editor, programs, parameters, state); owned by the chain.
    IEffectHost* Host(int index) const;
    // The location the entry was loaded from.
    std::string Location(int index) const;

    // IEffectHost.
    bool Load(const char* location) override; // replaces the chain with a chain of one
    void Unload() override;                   // removes every entry
    bool IsLoaded() const override { return !m_entries.empty(); }
    std::string LoadFailure() const override { return m_loadFailure; }
    std::string Name() const override; // the entries' names joined by " → "
    void Setup(std::uint32_t sampleRate, std::int32_t blockSize) override;
    void Process(std::int16_t* samples) override;
    std::uint64_t FaultCount() const override;
    std::uint64_t SilencedCount() const override;
    std::uint64_t LateCount() const override;
    int LatencyFrames() const override;
    int Programs() const override;
    std::string ProgramName(int index) override;
    std::int32_t SetProgram(std::int32_t index) override;
    int ParameterCount() const override;
    EffectParameterInfo ParameterInfo(int index) override;
    float GetParameter(int index) override;
    bool GetParameters(std::vector<float>& values) override;
    void SetParameter(int index, float value) override;
    std::string ParameterDisplay(int index) override;
    bool GetState(std::vector<std::uint8_t>& state) override;
    bool KnownState(std::vector<std::uint8_t>& state) override;
    bool SetState(const std::vector<std::uint8_t>& state) override;
    bool HasEditor() const override;
    bool EditorSize(int& width, int& height) override;
    bool OpenEditor(unsigned long parentWindow) override;
    void IdleEditor() override;
    void CloseEditor() override;
    bool EditorResizable() const override;
    bool ResizeEditor(int width, int height) override;
    void SetBlockDeadline(std::chrono::steady_clock::time_point deadline) override { m_givenDeadline = deadline; }

private:
    enum class Fade : std::uint8_t { kNone, kIn, kOut };
    struct Entry {
        std::unique_ptr<IEffectHost> host;
        std::string location;
        bool bypassed = false;
        // The block size the host was last set up for; the stream thread's once spliced in.
        std::int32_t setupFrames = 0;
        Fade pending = Fade::kNone; // the fade the next snapshot gives it
    };
    struct Slot {
        Entry* entry = nullptr;
        bool wet = false;        // processed (after its fade-in, if any)
        Fade fade = Fade::kNone; // on the first block that sees this snapshot only
    };
    struct Snapshot {
        std::uint64_t generation = 0;
        int count = 0;
        std::array<Slot, kMaxEntries> places{}; // not "slots": Qt defines that word
    };

    IEffectHost* First() const { return m_entries.empty() ? nullptr : m_entries.front()->host.get(); }
    bool Valid(int index) const { return index >= 0 && index < Size(); }
    // Publishes the entry list as it is now, with each entry's pending fade, and waits while
    // blocks arrive for the stream thread to have processed a block with it.
    void Publish();
    bool Streaming() const;
    void Sweep();
    void Dispose(std::unique_ptr<Entry> entry);
    void SetupForStream(Entry& entry);
    const Snapshot* Acquire(); // stream thread: the published snapshot, held until Release
    void Release();

    Maker m_maker;
    std::string m_loadFailure;
    std::vector<std::unique_ptr<Entry>> m_entries; // the controlling thread's list, in order
    std::uint64_t m_goneFaults = 0;                 // of removed entries
    std::uint64_t m_goneSilenced = 0;
    std::uint64_t m_goneLate = 0;
    std::uint64_t m_generation = 0;
    std::unique_ptr<Snapshot> m_current; // the published snapshot, owned here
    // Snapshots the stream thread still held when replaced (it is stuck in a plug-in or was
    // abandoned), and removed entries kept while any such snapshot may point at them.
    std::vector<std::unique_ptr<Snapshot>> m_retired;
    std::vector<std::unique_ptr<Entry>> m_gone;

    // Shared with the stream thread.
    std::atomic<const Snapshot*> m_published{nullptr};
    std::atomic<const Snapshot*> m_hazard{nullptr}; // the snapshot the stream thread reads
    std::atomic<std::uint64_t> m_taken{0};          // the last generation the stream thread processed
    std::atomic<std::int64_t> m_lastBlockNanos{0};  // steady clock when a block last began or ended
    std::atomic<std::uint32_t> m_sampleRate{0};
    std::atomic<std::int32_t> m_blockFrames{0};

    // The stream thread's own.
    std::uint64_t m_seen = 0; // the generation of the last block's snapshot
    std::uint32_t m_rate = 0;
    std::int32_t m_frames = 0;
    std::vector<std::int16_t> m_dry; // an entry's input while it fades
    std::chrono::steady_clock::time_point m_givenDeadline{}; // for the next block only
};
