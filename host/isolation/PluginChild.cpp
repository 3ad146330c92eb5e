#include "PluginChild.h"

#include "in_process_host.h"
#include "fault_guard.h"
#include "isolation_protocol.h"
#include "realtime.h"

#include <memory>
#include <atomic>
#include <cstring>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace isolation {

namespace {

// The host for the plug-in's format.
std::unique_ptr<IEffectHost> CreateHost(const std::string& location) {
    return effecthost::CreateInProcess(location); // a VST 2 file or an LV2 plug-in
}

// Editors handle their events and repaints in their idle call, about as often as a screen
// refreshes; one in a window of its own has its toolkit's whole loop there (input included).
constexpr int kIdleMs = 30;
constexpr int kOwnWindowIdleMs = 15;
// How long the audio thread sleeps at most before it looks whether it should end.
constexpr long kAudioPollNs = 100'000'000;

class Child {
public:
    explicit Child(int socket) : m_socket(socket) {}
    ~Child() { UnmapShared(); }
    int Run();

private:
    bool Reply(const Message& request, std::int64_t value = 0, std::int32_t index = 0, double opt = 0,
               std::string payload = {});
    void Handle(Message& m, int fd);
    void Setup(const Message& m, int fd);
    void StartAudio();
    void StopAudio();
    void AudioLoop();
    void UnmapShared();

    int m_socket;
    std::unique_ptr<IEffectHost> m_host;
    int m_frames = 0; // of the blocks the parent hands over
    SharedHeader* m_shared = nullptr;
    std::size_t m_sharedBytes = 0;
    std::thread m_audio;
    std::atomic<bool> m_stopAudio{false};
    bool m_editorOpen = false;
    bool m_quit = false;
};

bool Child::Reply(const Message& request, std::int64_t value, std::int32_t index, double opt,
                  std::string payload) {
    Message reply;
    reply.header.op = request.header.op;
    reply.header.value = value;
    reply.header.index = index;
    reply.header.opt = opt;
    reply.payload = std::move(payload);
    return Send(m_socket, reply);
}

void Child::UnmapShared() {
    StopAudio();
    if (m_shared) munmap(m_shared, m_sharedBytes);
    m_shared = nullptr;
    m_sharedBytes = 0;
}

void Child::StopAudio() {
    if (!m_audio.joinable()) return;
    m_stopAudio = true;
    if (m_shared) FutexWake(&m_shared->request);
    m_audio.join();
    m_stopAudio = false;
}

void Child::StartAudio() {
    if (m_audio.joinable() || !m_shared) return;
    // The block is on Tavi's real-time path: it runs at the stream thread's priority, directly or
    // through rtkit. Where neither grants it, the user hears so from the stream thread, which
    // asks the same way.
    realtime::Result ignored;
    m_audio = realtime::StartThread([this] { AudioLoop(); }, realtime::priority::kPluginAudio, ignored);
}

void Child::AudioLoop() {
    faultguard::PrepareThread();
    SharedHeader* h = m_shared;
    // The parent hands a block over only when the one before is done, and may do so before this
    // thread has started: whatever request differs from done is waiting.
    std::uint32_t seen = h->done.load(std::memory_order_acquire);
    const timespec poll{0, kAudioPollNs};
    while (!m_stopAudio.load(std::memory_order_relaxed)) {
        std::uint32_t request = h->request.load(std::memory_order_acquire);
        if (request == seen) {
            FutexWait(&h->request, seen, &poll);
            continue;
        }
        seen = request;
        if (h->frames == m_frames && h->frames <= h->capacity) {
            m_host->Process(SharedSamples(h));
            h->faults.store(m_host->FaultCount(), std::memory_order_relaxed);
            h->silenced.store(m_host->SilencedCount(), std::memory_order_relaxed);
            h->latencyPlusOne.store(m_host->LatencyFrames() + 1, std::memory_order_relaxed);
        }
        h->done.store(request, std::memory_order_release);
        FutexWake(&h->done);
    }
}

void Child::Setup(const Message& m, int fd) {
    if (fd >= 0) {
        UnmapShared();
        struct stat st {};
        if (fstat(fd, &st) == 0 && static_cast<std::size_t>(st.st_size) >= SharedBytes(0)) {
            void* p = mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (p != MAP_FAILED) {
                m_shared = static_cast<SharedHeader*>(p);
                m_sharedBytes = static_cast<std::size_t>(st.st_size);
            }
        }
        close(fd);
    } else {
        StopAudio(); // no block may be in the plug-in while its buffers are rebuilt
    }
    if (!m_host || !m_host->IsLoaded()) {
        Reply(m, 0);
        return;
    }
    m_host->Setup(static_cast<std::uint32_t>(m.header.value), m.header.index);
    m_frames = m.header.index;
    StartAudio();
    Reply(m, m_shared ? 1 : 0);
}

void Child::Handle(Message& m, int fd) {
    IEffectHost* host = m_host.get();
    const bool loaded = host && host->IsLoaded();
    switch (m.header.op) {
    case Op::kLoad: {
        StopAudio();
        m_host = CreateHost(m.payload);
        host = m_host.get();
        if (!host->Load(m.payload.c_str())) {
            Reply(m, 0, 0, 0, host->LoadFailure());
            break;
        }
        PluginFacts facts;
        facts.programs = host->Programs();
        facts.parameters = host->ParameterCount();
        facts.latency = host->LatencyFrames();
        facts.hasEditor = !host->HasEditor() ? 0 : host->EditorHasOwnWindow() ? 2 : 1;
        facts.editorResizable = host->EditorResizable();
        Reply(m, 1, 0, 0, std::string(reinterpret_cast<const char*>(&facts), sizeof facts) + host->Name());
        break;
    }
    case Op::kSetup:
        Setup(m, fd);
        fd = -1;
        break;
    case Op::kSetProgram:
        if (loaded) {
            Reply(m, host->SetProgram(m.header.index));
        } else {
            Reply(m, -1);
        }
        break;
    case Op::kProgramName:
        Reply(m, 0, 0, 0, loaded ? host->ProgramName(m.header.index) : std::string());
        break;
    case Op::kGetState: {
        std::vector<std::uint8_t> state;
        const bool got = loaded && host->GetState(state);
        Reply(m, got, 0, 0, std::string(state.begin(), state.end()));
        break;
    }
    case Op::kSetState: {
        const std::vector<std::uint8_t> state(m.payload.begin(), m.payload.end());
        Reply(m, loaded && host->SetState(state));
        break;
    }
    case Op::kSetParameter:
        if (loaded) host->SetParameter(m.header.index, static_cast<float>(m.header.opt));
        Reply(m);
        break;
    case Op::kGetParameter:
        Reply(m, 0, 0, loaded ? host->GetParameter(m.header.index) : 0.0f);
        break;
    case Op::kGetParameters: {
        std::vector<float> values;
        const bool got = loaded && host->GetParameters(values);
        Reply(m, got, 0, 0, std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float)));
        break;
    }
    case Op::kParameterInfo:
        Reply(m, 0, 0, 0, EncodeParameterInfo(loaded ? host->ParameterInfo(m.header.index) : EffectParameterInfo{}));
        break;
    case Op::kParameterDisplay:
        Reply(m, 0, 0, 0, loaded ? host->ParameterDisplay(m.header.index) : std::string());
        break;
    case Op::kEditOpen:
        if (loaded && m_editorOpen) host->CloseEditor();
        m_editorOpen = loaded && host->HasEditor() &&
                       host->OpenEditor(static_cast<unsigned long>(m.header.value));
        Reply(m, m_editorOpen, 0, 0, m_editorOpen || !loaded ? std::string() : host->EditorFailure());
        break;
    case Op::kEditTitle:
        if (loaded) host->SetEditorTitle(m.payload);
        Reply(m);
        break;
    case Op::kEditShowing:
        Reply(m, loaded && m_editorOpen && host->EditorShowing());
        break;
    case Op::kEditSize: {
        int width = 0, height = 0;
        const bool known = loaded && host->EditorSize(width, height);
        Reply(m, known, width, height);
        break;
    }
    case Op::kEditResize:
        Reply(m, loaded && m_editorOpen && host->ResizeEditor(m.header.index, static_cast<int>(m.header.value)));
        break;
    case Op::kEditClose:
        if (loaded && m_editorOpen) host->CloseEditor();
        m_editorOpen = false;
        Reply(m);
        break;
    case Op::kQuit:
        StopAudio();
        if (loaded && m_editorOpen) host->CloseEditor();
        m_editorOpen = false;
        if (host) host->Unload();
        Reply(m);
        m_quit = true;
        break;
    }
    if (fd >= 0) close(fd);
}

int Child::Run() {
    while (!m_quit) {
        pollfd p{m_socket, POLLIN, 0};
        int r = poll(&p, 1, !m_editorOpen ? -1 : m_host->EditorHasOwnWindow() ? kOwnWindowIdleMs : kIdleMs);
        if (r == 0) {
            m_host->IdleEditor();
            continue;
        }
        if (r < 0) continue; // interrupted
        Message m;
        int fd = -1;
        // A request arrives whole at once; a peer that stops halfway has gone wrong.
        if (!Receive(m_socket, m, 5000, &fd)) return 0; // Tavi went away: nothing left to do
        Handle(m, fd);
        if (m_editorOpen) m_host->IdleEditor();
    }
    return 0;
}

} // namespace

int RunPluginChild(int socket) {
    Child child(socket);
    return child.Run();
}

} // namespace isolation
