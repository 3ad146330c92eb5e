#include "PluginChild.h"

#include "CVstHost.h"
#include "FaultGuard.h"
#include "isolation_protocol.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace isolation {

namespace {

// Editors handle their events and repaints in their idle call, about as often as a screen
// refreshes.
constexpr int kIdleMs = 30;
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
    VstIntPtr Dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                       float opt = 0) {
        AEffect* e = m_host.Effect();
        return e ? e->dispatcher(e, opcode, index, value, ptr, opt) : 0;
    }

    int m_socket;
    CVstHost m_host;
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
    m_audio = std::thread([this] { AudioLoop(); });
    // The block is on Tavi's real-time path: it runs at the stream thread's priority where
    // that is allowed, and at normal priority otherwise.
    sched_param param{};
    param.sched_priority = std::min(80, sched_get_priority_max(SCHED_FIFO));
    pthread_setschedparam(m_audio.native_handle(), SCHED_FIFO, &param);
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
        if (h->frames == m_host.BlockSize() && h->frames <= h->capacity) {
            m_host.Process(SharedSamples(h));
            h->faults.store(m_host.FaultCount(), std::memory_order_relaxed);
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
    m_host.Setup(static_cast<std::uint32_t>(m.header.value), m.header.index);
    StartAudio();
    Reply(m, m_shared ? 1 : 0);
}

void Child::Handle(Message& m, int fd) {
    AEffect* e = m_host.Effect();
    switch (m.header.op) {
    case Op::kLoad: {
        PluginFacts facts;
        const bool loaded = m_host.Load(m.payload.c_str());
        if (loaded) {
            e = m_host.Effect();
            facts.programs = m_host.Programs();
            facts.inputs = e->numInputs;
            facts.outputs = e->numOutputs;
            facts.parameters = std::max(0, e->numParams);
            facts.flags = e->flags;
        }
        Reply(m, loaded ? 1 : 0, 0, 0, std::string(reinterpret_cast<const char*>(&facts), sizeof facts));
        break;
    }
    case Op::kSetup:
        Setup(m, fd);
        fd = -1;
        break;
    case Op::kSetProgram: {
        std::int32_t sent = m_host.SetProgram(m.header.index);
        Reply(m, sent, m_host.Programs());
        break;
    }
    case Op::kProgramName: {
        char name[1024];
        m_host.ReadProgramName(m.header.index, name, sizeof name);
        Reply(m, 0, 0, 0, name);
        break;
    }
    case Op::kGetState: {
        if (e && (e->flags & effFlagsProgramChunks)) {
            void* data = nullptr;
            VstIntPtr size = Dispatch(effGetChunk, 0, 0, &data);
            std::string chunk;
            if (data && size > 0 && static_cast<std::uint64_t>(size) <= kMaxPayload)
                chunk.assign(static_cast<const char*>(data), static_cast<std::size_t>(size));
            Reply(m, 0, 1, 0, std::move(chunk));
        } else {
            std::vector<float> values;
            if (e && e->getParameter)
                for (int i = 0; i < std::max(0, e->numParams); ++i) values.push_back(e->getParameter(e, i));
            Reply(m, 0, 0, 0,
                  std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float)));
        }
        break;
    }
    case Op::kSetState:
        if (e && m.header.index == 1 && !m.payload.empty()) {
            Dispatch(effSetChunk, 0, static_cast<VstIntPtr>(m.payload.size()), m.payload.data());
        } else if (e && m.header.index == 0 && e->setParameter) {
            const std::size_t n = std::min<std::size_t>(m.payload.size() / sizeof(float),
                                                        static_cast<std::size_t>(std::max(0, e->numParams)));
            for (std::size_t i = 0; i < n; ++i) {
                float v;
                std::memcpy(&v, m.payload.data() + i * sizeof v, sizeof v);
                e->setParameter(e, static_cast<VstInt32>(i), v);
            }
        }
        Reply(m);
        break;
    case Op::kSetParameter:
        if (e && e->setParameter && m.header.index >= 0 && m.header.index < e->numParams)
            e->setParameter(e, m.header.index, static_cast<float>(m.header.opt));
        Reply(m);
        break;
    case Op::kEditOpen: {
        if (!e || !(e->flags & effFlagsHasEditor)) {
            Reply(m, 0);
            break;
        }
        if (m_editorOpen) Dispatch(effEditClose);
        ERect* rect = nullptr;
        Dispatch(effEditGetRect, 0, 0, &rect);
        m_editorOpen = true;
        Dispatch(effEditOpen, 0, 0, reinterpret_cast<void*>(static_cast<std::uintptr_t>(m.header.value)));
        rect = nullptr;
        Dispatch(effEditGetRect, 0, 0, &rect);
        int width = rect ? rect->right - rect->left : 0, height = rect ? rect->bottom - rect->top : 0;
        Reply(m, 1, width, height);
        break;
    }
    case Op::kEditClose:
        if (m_editorOpen) Dispatch(effEditClose);
        m_editorOpen = false;
        Reply(m);
        break;
    case Op::kQuit:
        StopAudio();
        if (m_editorOpen) Dispatch(effEditClose);
        m_editorOpen = false;
        m_host.Unload();
        Reply(m);
        m_quit = true;
        break;
    }
    if (fd >= 0) close(fd);
}

int Child::Run() {
    while (!m_quit) {
        pollfd p{m_socket, POLLIN, 0};
        int r = poll(&p, 1, m_editorOpen ? kIdleMs : -1);
        if (r == 0) {
            Dispatch(effEditIdle);
            continue;
        }
        if (r < 0) continue; // interrupted
        Message m;
        int fd = -1;
        // A request arrives whole at once; a peer that stops halfway has gone wrong.
        if (!Receive(m_socket, m, 5000, &fd)) return 0; // Tavi went away: nothing left to do
        Handle(m, fd);
        if (m_editorOpen) Dispatch(effEditIdle);
    }
    return 0;
}

} // namespace

int RunPluginChild(int socket) {
    Child child(socket);
    return child.Run();
}

} // namespace isolation
