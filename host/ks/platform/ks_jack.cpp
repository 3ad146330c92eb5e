// The JACK driver: libjack is loaded at run time (JACK 2's, or PipeWire's in its place), so
// Tavi runs where no JACK library is installed. Each client of the running server with audio
// output ports is a capture device, each with audio input ports a render device, named by
// the client. A pin is a client of its own whose ports are connected to the device's; the
// server's period is the server's, and the pin fits Tavi's block to it (ks_server_pin.h).
// No server running: nothing listed, and no server started.
#include "ks_samples.h"
#include "ks_server_pin.h"

#include "../trace.h"

#include <dlfcn.h>
#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

namespace ksp {
namespace {

// This driver's name, as kDrivers spells it.
const char* ThisDriver() {
    return DriverName(JackDriver);
}
constexpr const char* kOwnClientPrefix = "Tavi ";
constexpr uint32_t kMaxPeriod = 8192;
// How long closing a pin waits for the server before leaving the close to a thread of its own.
constexpr std::chrono::milliseconds kCloseLimit{1000};

// The library's entry points: declared and resolved from this one list.
#define TAVI_JACK_SYMBOLS(X) \
    X(jack_client_open) \
    X(jack_client_close) \
    X(jack_get_client_name) \
    X(jack_get_ports) \
    X(jack_free) \
    X(jack_port_by_name) \
    X(jack_port_by_id) \
    X(jack_port_flags) \
    X(jack_port_name) \
    X(jack_port_register) \
    X(jack_port_get_buffer) \
    X(jack_connect) \
    X(jack_activate) \
    X(jack_deactivate) \
    X(jack_set_process_callback) \
    X(jack_set_xrun_callback) \
    X(jack_set_latency_callback) \
    X(jack_set_client_registration_callback) \
    X(jack_set_port_registration_callback) \
    X(jack_on_shutdown) \
    X(jack_get_buffer_size) \
    X(jack_get_sample_rate) \
    X(jack_port_set_latency_range) \
    X(jack_set_error_function) \
    X(jack_set_info_function)

struct JackApi {
    bool ok = false;
    bool pipewire = false; // the library is PipeWire's stand-in
#define TAVI_JACK_FN(name) decltype(&::name) name = nullptr;
    TAVI_JACK_SYMBOLS(TAVI_JACK_FN)
#undef TAVI_JACK_FN
};

void Silent(const char*) {}

const JackApi& Api() {
    static JackApi api = [] {
        JackApi a;
        void* lib = dlopen("libjack.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!lib) return a;
        bool all = true;
        auto get = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
            all &= fn != nullptr;
        };
#define TAVI_JACK_GET(name) get(a.name, #name);
        TAVI_JACK_SYMBOLS(TAVI_JACK_GET)
#undef TAVI_JACK_GET
        if (!all) return a; // the library stays loaded: harmless, and unloading JACK is known to hang
        Dl_info info{};
        if (dladdr(reinterpret_cast<void*>(a.jack_client_open), &info) && info.dli_fname)
            a.pipewire = std::string(info.dli_fname).find("pipewire") != std::string::npos;
        // "Cannot connect to server" and the like are what an absent server looks like here.
        a.jack_set_error_function(&Silent);
        a.jack_set_info_function(&Silent);
        a.ok = true;
        return a;
    }();
    return api;
}
#undef TAVI_JACK_SYMBOLS

// A client of ours and whether its server shut it down. Once the server has gone, libjack
// (JACK 2) breaks its shared state when another client is opened while the dead one is still
// open: the next close of any client crashes. So dead clients are closed before any open.
// The slot is also the callbacks' argument: a pin whose close outlasts its time limit disowns
// it, and the library's threads, which may run once the server answers again, find no pin.
struct ClientSlot {
    jack_client_t* client = nullptr;
    std::atomic<bool> dead{false}; // set by the shutdown callback, which takes no lock
    std::atomic<void*> owner{nullptr};
    std::atomic<int> users{0}; // callbacks using `owner` now

    // Callbacks: the owner, held until Leave(), or null once disowned.
    template <class T> T* Enter() {
        users.fetch_add(1);
        auto* o = static_cast<T*>(owner.load());
        if (!o) users.fetch_sub(1);
        return o;
    }
    void Leave() { users.fetch_sub(1); }
    // Returns once no callback uses the owner; callbacks never wait, so this is short.
    void Disown() {
        owner.store(nullptr);
        while (users.load() > 0) std::this_thread::yield();
    }
};

// Held around every client-level call (open, set-up, listing, close); never taken in a
// callback of the library, so closing a client (which joins those threads) cannot deadlock.
std::mutex& ClientLock() {
    static std::mutex m;
    return m;
}

std::vector<std::shared_ptr<ClientSlot>>& OpenSlots() {
    static std::vector<std::shared_ptr<ClientSlot>> slots;
    return slots;
}

// With ClientLock held.
void CloseSlot(ClientSlot& s) {
    const JackApi& j = Api();
    if (!s.client) return;
    // A client the server shut down is closed without deactivating: there is no cycle to wait for.
    if (!s.dead.load(std::memory_order_acquire)) j.jack_deactivate(s.client);
    j.jack_client_close(s.client);
    s.client = nullptr;
    auto& all = OpenSlots();
    all.erase(std::remove_if(all.begin(), all.end(), [&](const auto& p) { return p.get() == &s; }), all.end());
}

// With ClientLock held: a new client, after the ones whose server died are closed.
std::shared_ptr<ClientSlot> OpenClient(const char* name) {
    const JackApi& j = Api();
    if (!j.ok) return nullptr;
    const auto dead = OpenSlots(); // a copy: closing edits the list
    for (const auto& s : dead)
        if (s->dead.load(std::memory_order_acquire)) CloseSlot(*s);
    jack_status_t status{};
    jack_client_t* c = j.jack_client_open(name, JackNoStartServer, &status);
    if (!c) return nullptr;
    auto slot = std::make_shared<ClientSlot>();
    slot->client = c;
    OpenSlots().push_back(slot);
    return slot;
}

struct JackDevice {
    std::string client;
    std::vector<std::string> ports; // in the server's order
    unsigned rate = 0;
    bool publish = false; // our own client for others to connect to (client: the wanted name)
};

// The clients with audio ports, by direction: their output ports feed a capture device.
void ReadDevices(std::map<std::string, JackDevice>& capture, std::map<std::string, JackDevice>& render,
                 std::vector<std::string>* order) {
    const JackApi& j = Api();
    std::lock_guard<std::mutex> lock(ClientLock());
    const std::shared_ptr<ClientSlot> slot = OpenClient("tavi-list");
    if (!slot) return;
    jack_client_t* c = slot->client;
    const unsigned rate = j.jack_get_sample_rate(c);
    if (const char** ports = j.jack_get_ports(c, nullptr, JACK_DEFAULT_AUDIO_TYPE, 0)) {
        for (const char** p = ports; *p; ++p) {
            const std::string full = *p;
            const std::string client = full.substr(0, full.find(':'));
            if (client.rfind(kOwnClientPrefix, 0) == 0 || client == "tavi-list") continue;
            jack_port_t* port = j.jack_port_by_name(c, *p);
            if (!port) continue;
            const bool output = j.jack_port_flags(port) & JackPortIsOutput;
            JackDevice& d = (output ? capture : render)[client];
            if (d.client.empty() && order) order->push_back((output ? "c|" : "r|") + client);
            d.client = client;
            d.rate = rate;
            d.ports.push_back(full);
        }
        j.jack_free(ports);
    }
    CloseSlot(*slot);
}

std::vector<KSDATARANGE_AUDIO> RangesOf(const JackDevice& d) {
    // JACK runs at one rate and does not convert; sample formats are converted here.
    const unsigned channels = std::max<unsigned>(1, std::min<unsigned>(static_cast<unsigned>(d.ports.size()), 32));
    return {AudioRange(KSDATAFORMAT_SUBTYPE_PCM, channels, 8, 32, d.rate, d.rate),
            AudioRange(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, channels, 32, 32, d.rate, d.rate)};
}

class JackPin : public ServerPin {
public:
    JackPin(std::string path, const JackDevice& device, bool render, const PcmFormat& f,
            const WAVEFORMATEXTENSIBLE& w, ULONG interfaceId)
        : ServerPin(std::move(path), device.client, render, f, w, interfaceId), device_(device) {}

    ~JackPin() override { Shutdown(); }
    void OnClose() override { Shutdown(); }

    DWORD Init() {
        const JackApi& j = Api();
        DWORD err = StartRelay();
        if (err) return err;
        std::lock_guard<std::mutex> lock(ClientLock());
        // A name already taken (a second Tavi) gets a unique suffix from the server.
        slot_ = OpenClient(device_.publish ? device_.client.c_str() : render_ ? "Tavi output" : "Tavi input");
        if (!slot_) return ERROR_DEVICE_NOT_CONNECTED;
        jack_client_t* client = slot_->client;
        if (j.jack_get_sample_rate(client) != fmt_.rate) return ERROR_BAD_FORMAT;
        interleaved_.assign(std::size_t(kMaxPeriod) * fmt_.frameBytes, 0);
        for (unsigned c = 0; c < fmt_.channels; ++c) {
            const std::string name = (render_ ? "out_" : "in_") + std::to_string(c + 1);
            jack_port_t* p = j.jack_port_register(client, name.c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                                  render_ ? JackPortIsOutput : JackPortIsInput, 0);
            if (!p) return ERROR_NOT_ENOUGH_MEMORY;
            ports_.push_back(p);
        }
        slot_->owner.store(this);
        ClientSlot* arg = slot_.get();
        j.jack_set_process_callback(client, &JackPin::OnProcess, arg);
        j.jack_set_xrun_callback(client, &JackPin::OnXrun, arg);
        j.jack_set_latency_callback(client, &JackPin::OnLatency, arg);
        j.jack_set_client_registration_callback(client, &JackPin::OnClientRegistration, arg);
        j.jack_on_shutdown(client, &JackPin::OnShutdown, arg);
        if (j.jack_activate(client) != 0) return ERROR_GEN_FAILURE;
        const std::string own = j.jack_get_client_name(client);
        published_ = own;
        if (device_.publish) return ERROR_SUCCESS; // other clients connect to its ports
        // Channel c meets device port c; a mono device feeds (or is fed by) every channel.
        for (unsigned c = 0; c < fmt_.channels; ++c) {
            const std::string& theirs = device_.ports[c % device_.ports.size()];
            const std::string ours = own + ":" + (render_ ? "out_" : "in_") + std::to_string(c + 1);
            const int r = render_ ? j.jack_connect(client, ours.c_str(), theirs.c_str())
                                  : j.jack_connect(client, theirs.c_str(), ours.c_str());
            if (r != 0 && r != EEXIST) return ERROR_FILE_NOT_FOUND;
        }
        return ERROR_SUCCESS;
    }

    void Diagnostics(PinDiagnostics& d) override {
        ServerPin::Diagnostics(d);
        if (device_.publish) d.path = PublishPath(ThisDriver(), published_);
    }

private:
    // Runs `f` on the slot's pin unless the pin has disowned it.
    template <class F> static void WithPin(void* slot, F&& f) {
        auto* s = static_cast<ClientSlot*>(slot);
        if (JackPin* p = s->Enter<JackPin>()) {
            f(*p);
            s->Leave();
        }
    }
    static int OnProcess(jack_nframes_t frames, void* slot) {
        WithPin(slot, [&](JackPin& p) { p.Process(frames); });
        return 0;
    }
    static int OnXrun(void* slot) {
        WithPin(slot, [](JackPin& p) { p.CountXrun(); });
        return 0;
    }
    static void OnShutdown(void* slot) {
        WithPin(slot, [](JackPin& p) { p.Lost("the JACK server went away"); });
        static_cast<ClientSlot*>(slot)->dead.store(true, std::memory_order_release);
    }
    static void OnClientRegistration(const char* name, int registered, void* slot) {
        WithPin(slot, [&](JackPin& p) {
            if (!registered && name && p.device_.client == name) p.Lost("the device's client left the server");
        });
    }
    // Latency as JACK asks for it: a client passes its inputs' range on to its outputs (capture
    // side) and its outputs' back to its inputs (playback side), plus its own delay. A pin's
    // client has ports of one direction only, so nothing comes in from upstream within it: its
    // ports carry what the pin adds (render: the silence it starts with to fit the block). Set,
    // never added to what the port held, as the callback runs on every graph change.
    static void OnLatency(jack_latency_callback_mode_t mode, void* slot) {
        WithPin(slot, [&](JackPin& p) {
            if ((mode == JackCaptureLatency) != p.render_) return;
            jack_latency_range_t range{p.AddedFrames(), p.AddedFrames()};
            for (jack_port_t* port : p.ports_) Api().jack_port_set_latency_range(port, mode, &range);
        });
    }

    // The real-time process callback: float ports to and from the pin's interleaved format.
    void Process(jack_nframes_t frames) {
        const JackApi& j = Api();
        const std::size_t n = std::min<std::size_t>(frames, kMaxPeriod);
        const unsigned channels = fmt_.channels, step = fmt_.bits / 8;
        BYTE* buf = interleaved_.data();
        if (!render_) {
            for (unsigned c = 0; c < channels; ++c) {
                const auto* in = static_cast<const float*>(j.jack_port_get_buffer(ports_[c], frames));
                for (std::size_t i = 0; i < n; ++i) {
                    BYTE* at = buf + (i * channels + c) * step;
                    if (fmt_.isFloat)
                        std::memcpy(at, &in[i], 4);
                    else
                        WriteSample16(at, fmt_, Sample16FromUnit(in[i]));
                }
            }
            Captured(buf, static_cast<uint32_t>(n), frames);
            return;
        }
        Render(buf, static_cast<uint32_t>(n), frames);
        for (unsigned c = 0; c < channels; ++c) {
            auto* out = static_cast<float*>(j.jack_port_get_buffer(ports_[c], frames));
            for (std::size_t i = 0; i < n; ++i) {
                const BYTE* at = buf + (i * channels + c) * step;
                if (fmt_.isFloat)
                    std::memcpy(&out[i], at, 4);
                else
                    out[i] = ReadSample16(at, fmt_) / 32768.0f;
            }
            for (std::size_t i = n; i < frames; ++i) out[i] = 0.0f;
        }
    }

    // Deactivating and closing are round trips to the server, which a frozen server never
    // answers: they run on a thread of their own that owns the slot, and past the time limit
    // the pin disowns the slot, counts the device gone and returns; the thread ends whenever
    // the server answers or dies. A client whose server died may have been closed already by
    // the next open.
    void Shutdown() {
        if (const std::shared_ptr<ClientSlot> slot = std::move(slot_)) {
            auto done = std::make_shared<std::promise<void>>();
            std::future<void> closed = done->get_future();
            std::thread([slot, done] {
                {
                    std::lock_guard<std::mutex> lock(ClientLock());
                    CloseSlot(*slot);
                }
                done->set_value();
            }).detach();
            if (closed.wait_for(kCloseLimit) != std::future_status::ready) {
                TraceMessage(1, "%s: the JACK server did not answer within %lld ms; its client is left to close",
                             path_.c_str(), static_cast<long long>(kCloseLimit.count()));
                Lost("the JACK server does not answer");
                NoteUnansweredServer("JACK");
                slot->Disown();
            }
        }
        StopRelay();
    }

    JackDevice device_;
    std::string published_; // the client name the server gave
    std::shared_ptr<ClientSlot> slot_;
    std::vector<jack_port_t*> ports_;
    std::vector<BYTE> interleaved_;
};

using JackFilter = ServerFilter<JackPin, JackDevice>;

class JackDriverImpl : public Driver {
public:
    void List(std::vector<DeviceEntry>& out) override {
        if (!Api().ok) return;
        // PipeWire's JACK library shows PipeWire's own nodes: listed already, by the PipeWire driver.
        if (Api().pipewire)
            for (const DeviceEntry& e : out)
                if (e.driver == DriverName(PipeWireDriver)) return;
        std::map<std::string, JackDevice> capture, render;
        std::vector<std::string> order;
        ReadDevices(capture, render, &order);
        {
            // A server that answers again (restarted, or started after Tavi) is watched again.
            std::lock_guard<std::mutex> lock(ClientLock());
            if (watching_ && !order.empty() && (!watch_ || !watch_->client || watch_->dead.load(std::memory_order_acquire))) {
                if (watch_) CloseSlot(*watch_);
                StartWatch();
            }
        }
        for (const std::string& key : order) {
            const bool isRender = key[0] == 'r';
            const JackDevice& d = (isRender ? render : capture).at(key.substr(2));
            DeviceEntry e;
            e.path = DevicePath(ThisDriver(), d.client, isRender);
            e.friendlyName = (d.client + " (JACK)").substr(0, 120);
            e.driver = ThisDriver();
            e.render = isRender;
            e.ranges = RangesOf(d);
            e.aliases.push_back({isRender ? KSCATEGORY_RENDER : KSCATEGORY_CAPTURE, SPINT_ACTIVE});
            out.push_back(std::move(e));
        }
    }

    // A client of its own, without ports, told of every port that comes or goes. PipeWire's JACK
    // library stands for PipeWire's nodes, which the PipeWire driver watches.
    void Watch(bool on) override {
        std::lock_guard<std::mutex> lock(ClientLock());
        watching_ = on;
        if (watch_) CloseSlot(*watch_);
        watch_.reset();
        if (on) StartWatch();
    }

    DeviceOrigin Origin(const std::string& path) override {
        std::string client;

        bool render;
        if (!SplitDevicePath(ThisDriver(), path, &client, &render)) return {};
        // A client's output ports and input ports are the two sides of one card ("system") or
        // of one program.
        return {"jack client " + client, "jack " + client};
    }

    DWORD Open(const std::string& path, std::shared_ptr<FilterObject>* filter) override {
        std::string client;
        bool render;
        if (SplitPublishPath(ThisDriver(), path, &client) && Api().ok) {
            JackDevice own;
            // "Tavi " keeps it out of our own device lists, as the pins' clients are.
            own.client = std::string(kOwnClientPrefix) + "mic";
            own.publish = true;
            {
                std::lock_guard<std::mutex> lock(ClientLock());
                const std::shared_ptr<ClientSlot> slot = OpenClient("tavi-list");
                if (!slot) return ERROR_DEVICE_NOT_CONNECTED;
                own.rate = Api().jack_get_sample_rate(slot->client);
                CloseSlot(*slot);
            }
            own.ports = {"1", "2"}; // two channels
            *filter = std::make_shared<JackFilter>(path, own, true, RangesOf(own));
            return ERROR_SUCCESS;
        }
        if (!SplitDevicePath(ThisDriver(), path, &client, &render) || !Api().ok) return ERROR_FILE_NOT_FOUND;
        std::map<std::string, JackDevice> capture, render_;
        ReadDevices(capture, render_, nullptr);
        auto& side = render ? render_ : capture;
        auto it = side.find(client);
        if (it == side.end()) return ERROR_FILE_NOT_FOUND;
        *filter = std::make_shared<JackFilter>(path, it->second, render, RangesOf(it->second));
        return ERROR_SUCCESS;
    }

private:
    // With ClientLock held.
    void StartWatch() {
        const JackApi& j = Api();
        if (!j.ok || j.pipewire) return;
        watch_ = OpenClient("tavi-watch");
        if (!watch_) return; // no server
        j.jack_set_port_registration_callback(watch_->client, &OnPortRegistration, watch_.get());
        j.jack_on_shutdown(watch_->client, &OnWatchShutdown, watch_.get());
        if (j.jack_activate(watch_->client) != 0) {
            CloseSlot(*watch_);
            watch_.reset();
        }
    }

    // Our own pins' ports are no device of the list.
    static void OnPortRegistration(jack_port_id_t id, int, void* slot) {
        const JackApi& j = Api();
        jack_port_t* port = j.jack_port_by_id(static_cast<ClientSlot*>(slot)->client, id);
        const char* name = port ? j.jack_port_name(port) : nullptr;
        if (name && std::strncmp(name, kOwnClientPrefix, std::strlen(kOwnClientPrefix)) == 0) return;
        NoteDevicesChanged();
    }
    // The server went away with every device on it.
    static void OnWatchShutdown(void* slot) {
        static_cast<ClientSlot*>(slot)->dead.store(true, std::memory_order_release);
        NoteDevicesChanged();
    }

    std::shared_ptr<ClientSlot> watch_; // with ClientLock held
    bool watching_ = false;
};

} // namespace

Driver& JackDriver() {
    static JackDriverImpl driver;
    return driver;
}

} // namespace ksp
