// The PipeWire driver: every audio sink and source node of the running server is a render
// or capture filter named by its description. A pin is a pw_stream of its own connection,
// linked to the chosen node, with node.latency set from the block of its first request so
// that the server's period follows Tavi's buffer. Its data moves in the stream's real-time
// process callback (see ks_server_pin.h); the connection's own loop thread watches for the
// node or the server going away. Both pins of a process share one node.group.
#include "ks_server_pin.h"

#include "../trace.h"

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/pod/iter.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unistd.h>

namespace ksp {
namespace {

// This driver's name, as kDrivers spells it.
const char* ThisDriver() {
    return DriverName(PipeWireDriver);
}
// Each Sync round trip of NodeLister waits at most this long. Run makes two round trips, so a
// listing that times out on both can take about four seconds before it gives up.
constexpr int kListTimeoutMs = 2000;
// Each wait in PwPin (WaitSync, WaitFor and the stream-state loop in Connect) is bounded by this.
// The waits use one-second timed waits, so a wait can run up to about a second past it.
constexpr int kConnectTimeoutMs = 5000;

// NodeLister::Run, PwPin::Init and NodeWatch::Start call this before any other PipeWire call.
// std::call_once runs pw_init once per process, and concurrent first callers block until that one
// call has returned.
void InitPipeWire() {
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// Filled by NodeLister from a node's registry properties and EnumFormat params, or built by hand
// in Open for a published node, then copied into Known and into the pin. channels, minRate and
// maxRate stay 0 when the node reports no format. RangesOf reads a channel count of 0 as 2.
struct NodeInfo {
    uint32_t id = 0;
    std::string name, description, mediaClass;
    std::string device; // the device (sound card) object the node belongs to; empty for a virtual one
    bool sink = false, source = false;
    bool publish = false; // a node of ours for others to record from (name: the wanted node.name)
    unsigned channels = 0, minRate = 0, maxRate = 0;
};

// Prefix matches, so "Audio/Sink/Virtual" counts as a sink, and "Audio/Duplex" sets both flags.
// For example, "Audio/Source/Virtual" gives source true and sink false, and "Video/Source" gives
// false for both.
bool IsAudioDevice(const std::string& mediaClass, bool* sink, bool* source) {
    *sink = mediaClass.rfind("Audio/Sink", 0) == 0 || mediaClass == "Audio/Duplex";
    *source = mediaClass.rfind("Audio/Source", 0) == 0 || mediaClass == "Audio/Duplex";
    return *sink || *source;
}

// Never returns null, so callers can pass the result straight to std::string or strcmp. A missing
// key and an empty value look the same.
const char* Prop(const spa_dict* props, const char* key) {
    const char* v = props ? spa_dict_lookup(props, key) : nullptr;
    return v ? v : "";
}

// An audio device node a user may choose: a sink or source, but not a virtual microphone some
// Tavi publishes (recording from it would loop Tavi's own output back into its input).
bool IsChoosableDevice(const spa_dict* props, bool* sink, bool* source) {
    const std::string mediaClass = Prop(props, PW_KEY_MEDIA_CLASS);
    if (!IsAudioDevice(mediaClass, sink, source)) return false;
    // The names CreateSource gives a published node are kVirtualMicName itself or kVirtualMicName
    // followed by "-" and a number. Both forms are matched here.
    const std::string name = Prop(props, PW_KEY_NODE_NAME), own = kVirtualMicName;
    // A node is excluded only when its media class is exactly "Audio/Source/Virtual". A sink or
    // any other class carrying the same name stays choosable.
    const bool published = mediaClass == "Audio/Source/Virtual" && (name == own || name.rfind(own + "-", 0) == 0);
    return !published;
}

// Largest and smallest values of an Int property of a format (a plain value or a choice).
void IntRange(const spa_pod_prop* prop, unsigned* lo, unsigned* hi) {
    uint32_t count = 0, choice = 0;
    const spa_pod* value = spa_pod_get_values(&prop->value, &count, &choice);
    if (!value || value->type != SPA_TYPE_Int || count == 0) return;
    const auto* v = static_cast<const int32_t*>(SPA_POD_BODY_CONST(value));
    // For a Range or Step choice, the first value is the default and the bounds follow it, so
    // index 0 is skipped. Example: rate Range(48000, 44100, 192000) visits 44100 and 192000,
    // giving lo 44100 and hi 192000. Enum and None keep index 0.
    uint32_t first = count > 1 && (choice == SPA_CHOICE_Range || choice == SPA_CHOICE_Step) ? 1 : 0;
    for (uint32_t i = choice == SPA_CHOICE_None ? 0 : first; i < count; ++i) {
        if (v[i] <= 0) continue;
        unsigned x = static_cast<unsigned>(v[i]);
        if (!*lo || x < *lo) *lo = x;
        if (x > *hi) *hi = x;
    }
}

// The node name in a "default" metadata value: {"name":"alsa_output.pci-0000_00_1f.3.analog-stereo"}.
std::string NameInMetadataValue(const char* value) {
    const std::string v = value ? value : "";
    const std::size_t key = v.find("\"name\"");
    const std::size_t open = key == std::string::npos ? key : v.find('"', v.find(':', key) + 1);
    const std::size_t close = open == std::string::npos ? open : v.find('"', open + 1);
    return close == std::string::npos ? std::string() : v.substr(open + 1, close - open - 1);
}

// The desktop's chosen devices by node name, as the session manager keeps them.
struct DefaultNodes {
    std::string sink, source;
};

// One short-lived connection that reads the audio device nodes and their formats, and the
// desktop's default sink and source.
class NodeLister {
public:
    // All callbacks run on the calling thread inside Sync, because the loop is only iterated
    // there, so the fields need no lock. The first round trip gathers node globals and the id of
    // the "default" metadata. The second gathers each node's formats and the metadata properties.
    // On a false return, the destructor still releases whatever was created.
    bool Run(std::vector<NodeInfo>& out, DefaultNodes* defaults) {
        InitPipeWire();
        // A plain loop rather than a thread loop: nothing is dispatched except while Sync iterates
        // it.
        loop_ = pw_loop_new(nullptr);
        if (!loop_) return false;
        context_ = pw_context_new(loop_, nullptr, 0);
        // The context is only connected if it was created. If either step fails, core_ stays null
        // and Run returns false.
        if (context_) core_ = pw_context_connect(context_, nullptr, 0);
        if (!core_) return false; // no server: nothing to list, and nothing to say
        // One static event table serves every lister. The `this` passed with the listener tells
        // instances apart.
        static const pw_core_events coreEvents = [] {
            pw_core_events e{};
            e.version = PW_VERSION_CORE_EVENTS;
            e.done = [](void* self, uint32_t id, int seq) {
                auto* l = static_cast<NodeLister*>(self);
                // Only the done for the sequence number of the current Sync counts, so a late done
                // from an earlier sync does not end a later wait.
                if (id == PW_ID_CORE && seq == l->pending_) l->done_ = true;
            };
            e.error = [](void* self, uint32_t id, int, int, const char*) {
                // Any core error makes the current Sync and every later Sync of this lister return
                // false, because failed_ is never reset.
                if (id == PW_ID_CORE) static_cast<NodeLister*>(self)->failed_ = true;
            };
            return e;
        }();
        pw_core_add_listener(core_, &coreHook_, &coreEvents, this);
        registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
        static const pw_registry_events registryEvents = [] {
            pw_registry_events e{};
            e.version = PW_VERSION_REGISTRY_EVENTS;
            e.global = [](void* self, uint32_t id, uint32_t, const char* type, uint32_t,
                          const spa_dict* props) {
                auto* l = static_cast<NodeLister*>(self);
                // Remembers the id of the metadata object named "default", where the default sink
                // and source are stored. It is bound after the first round trip.
                if (std::strcmp(type, PW_TYPE_INTERFACE_Metadata) == 0 &&
                    std::strcmp(Prop(props, PW_KEY_METADATA_NAME), "default") == 0)
                    l->metadataId_ = id;
                if (std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0) return;
                NodeInfo n;
                n.id = id;
                n.mediaClass = Prop(props, PW_KEY_MEDIA_CLASS);
                // IsChoosableDevice also fills n.sink and n.source from the media class, and it
                // drops Tavi's own published sources.
                if (!IsChoosableDevice(props, &n.sink, &n.source)) return;
                n.name = Prop(props, PW_KEY_NODE_NAME);
                n.device = Prop(props, PW_KEY_DEVICE_ID);
                n.description = Prop(props, PW_KEY_NODE_DESCRIPTION);
                if (n.description.empty()) n.description = Prop(props, PW_KEY_NODE_NICK);
                if (n.description.empty()) n.description = n.name;
                // A node without node.name is dropped, since device paths are built from that
                // name.
                if (!n.name.empty()) l->nodes_.push_back(n);
            };
            return e;
        }();
        pw_registry_add_listener(registry_, &registryHook_, &registryEvents, this);
        // First round trip: once its done arrives, the registry has announced every object that
        // already existed.
        if (!Sync()) return false;
        // The formats of each node, in one more round trip.
        bound_.reserve(nodes_.size());
        for (std::size_t i = 0; i < nodes_.size(); ++i) {
            auto* node = static_cast<pw_node*>(
                pw_registry_bind(registry_, nodes_[i].id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
            if (!node) continue;
            // The index ties each proxy back to its nodes_ entry. nodes_ is not resized after the
            // first round trip, so the index stays valid.
            bound_.push_back(Bound{node, {}, this, i});
        }
        static const pw_node_events nodeEvents = [] {
            pw_node_events e{};
            e.version = PW_VERSION_NODE_EVENTS;
            // A node may send several EnumFormat objects. Across all of them, n.channels ends as
            // the largest channel count, and minRate and maxRate as the widest rate span.
            e.param = [](void* data, int, uint32_t id, uint32_t, uint32_t, const spa_pod* param) {
                auto* b = static_cast<Bound*>(data);
                if (id != SPA_PARAM_EnumFormat || !param || !spa_pod_is_object(param)) return;
                NodeInfo& n = b->lister->nodes_[b->index];
                auto* obj = reinterpret_cast<const spa_pod_object*>(param);
                unsigned lo = 0;
                if (const spa_pod_prop* p = spa_pod_object_find_prop(obj, nullptr, SPA_FORMAT_AUDIO_channels))
                    IntRange(p, &lo, &n.channels);
                if (const spa_pod_prop* p = spa_pod_object_find_prop(obj, nullptr, SPA_FORMAT_AUDIO_rate))
                    IntRange(p, &n.minRate, &n.maxRate);
            };
            return e;
        }();
        for (Bound& b : bound_) {
            pw_node_add_listener(b.node, &b.hook, &nodeEvents, &b);
            // Asks for every EnumFormat index. The replies arrive as param events before the
            // second sync's done.
            pw_node_enum_params(b.node, 0, SPA_PARAM_EnumFormat, 0, UINT32_MAX, nullptr);
        }
        // The metadata sends its properties when bound, in the same round trip.
        if (metadataId_ != SPA_ID_INVALID)
            metadata_ = static_cast<pw_metadata*>(
                pw_registry_bind(registry_, metadataId_, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
        static const pw_metadata_events metadataEvents = [] {
            pw_metadata_events e{};
            e.version = PW_VERSION_METADATA_EVENTS;
            e.property = [](void* self, uint32_t subject, const char* key, const char*, const char* value) {
                auto* l = static_cast<NodeLister*>(self);
                // Only properties on the core subject hold the global default devices. Properties
                // on other subjects are ignored.
                if (subject != PW_ID_CORE || !key) return 0;
                if (std::strcmp(key, "default.audio.sink") == 0) l->defaults_.sink = NameInMetadataValue(value);
                if (std::strcmp(key, "default.audio.source") == 0) l->defaults_.source = NameInMetadataValue(value);
                return 0;
            };
            return e;
        }();
        if (metadata_) pw_metadata_add_listener(metadata_, &metadataHook_, &metadataEvents, this);
        // Second round trip, for formats and defaults. If it fails or times out, the whole listing
        // returns false and List shows nothing.
        if (!Sync()) return false;
        out = nodes_;
        if (defaults) *defaults = defaults_;
        return true;
    }

    // Teardown runs in reverse order of creation. Each hook is removed before its proxy is
    // destroyed, and the core is disconnected before the context and loop go.
    ~NodeLister() {
        if (metadata_) {
            spa_hook_remove(&metadataHook_);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(metadata_));
        }
        for (Bound& b : bound_) {
            spa_hook_remove(&b.hook);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(b.node));
        }
        if (registry_) {
            spa_hook_remove(&registryHook_);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
        }
        if (core_) {
            spa_hook_remove(&coreHook_);
            pw_core_disconnect(core_);
        }
        if (context_) pw_context_destroy(context_);
        if (loop_) pw_loop_destroy(loop_);
    }

private:
    // One bound node proxy, with its listener hook. `lister` and `index` let the static param
    // callback find the NodeInfo to fill.
    struct Bound {
        pw_node* node;
        spa_hook hook;
        NodeLister* lister;
        std::size_t index;
    };

    // pw_core_sync returns the sequence number whose done will end the wait. Each iteration blocks
    // at most for the time left before the deadline. The loop is entered and left around the
    // iterations.
    bool Sync() {
        done_ = false;
        pending_ = pw_core_sync(core_, PW_ID_CORE, pending_);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kListTimeoutMs);
        pw_loop_enter(loop_);
        while (!done_ && !failed_) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // Timeout: done_ is still false, so Sync returns false.
            if (left.count() <= 0) break;
            pw_loop_iterate(loop_, static_cast<int>(left.count()));
        }
        pw_loop_leave(loop_);
        return done_ && !failed_;
    }

    pw_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_registry* registry_ = nullptr;
    spa_hook coreHook_{}, registryHook_{};
    std::vector<NodeInfo> nodes_;
    std::vector<Bound> bound_;
    uint32_t metadataId_ = SPA_ID_INVALID;
    pw_metadata* metadata_ = nullptr;
    spa_hook metadataHook_{};
    DefaultNodes defaults_;
    int pending_ = 0;
    bool done_ = false, failed_ = false;
};

// The stream converts sample format and rate, so any rate from 8000 to 192000 is offered. The
// channel count is the node's own. Example: a node that reported 0 channels offers 2, and one that
// reported 64 offers 32.
std::vector<KSDATARANGE_AUDIO> RangesOf(const NodeInfo& n) {
    // The stream converts sample formats and rates; the node's channel count is what it has.
    const unsigned channels = n.channels ? std::min(n.channels, 32u) : 2;
    return {AudioRange(KSDATAFORMAT_SUBTYPE_PCM, channels, 8, 32, 8000, 192000),
            AudioRange(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, channels, 32, 32, 8000, 192000)};
}

// Maps the pin's PCM format to a little-endian SPA format. 8 bits is unsigned. 24 bits is packed
// into three bytes. A 32-bit container maps to S24_32_LE when 24 bits are valid, and to S32_LE
// otherwise. Float is always 32-bit.
spa_audio_format SpaFormat(const PcmFormat& f) {
    if (f.isFloat) return SPA_AUDIO_FORMAT_F32_LE;
    switch (f.bits) {
    case 8:
        return SPA_AUDIO_FORMAT_U8;
    case 16:
        return SPA_AUDIO_FORMAT_S16_LE;
    case 24:
        return SPA_AUDIO_FORMAT_S24_LE;
    default:
        return f.validBits == 24 ? SPA_AUDIO_FORMAT_S24_32_LE : SPA_AUDIO_FORMAT_S32_LE;
    }
}

// A pin on its own thread loop, context and core connection. In device mode, one stream targets
// the chosen node and stays inactive until the first request sets node.latency. In publish mode,
// it creates a virtual source node plus a feed stream and links them itself. All PipeWire calls
// run on the loop thread or with the loop locked.
class PwPin : public ServerPin {
public:
    // The base pin gets the node's description as its device name. nodeName_ is the target's
    // node.name, or the wanted name when publishing.
    PwPin(std::string path, const NodeInfo& node, bool render, const PcmFormat& f,
          const WAVEFORMATEXTENSIBLE& w, ULONG interfaceId)
        : ServerPin(std::move(path), node.description, render, f, w, interfaceId), nodeName_(node.name),
          publish_(node.publish) {}

    ~PwPin() override { Shutdown(); }
    void OnClose() override { Shutdown(); }

    // Connect runs with the loop locked: registry and core callbacks on the loop thread write
    // fields that Connect reads. Its timed waits release the lock so those callbacks can run. On
    // an error return, the objects made so far stay until Shutdown, from OnClose or the
    // destructor, releases them.
    DWORD Init() {
        InitPipeWire();
        DWORD err = StartRelay();
        if (err) return err;
        loop_ = pw_thread_loop_new("tavi-pipewire", nullptr);
        if (!loop_) return ERROR_NOT_ENOUGH_MEMORY;
        context_ = pw_context_new(pw_thread_loop_get_loop(loop_),
                                  pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
        if (!context_) return ERROR_NOT_ENOUGH_MEMORY;
        if (pw_thread_loop_start(loop_) < 0) return ERROR_NOT_ENOUGH_MEMORY;
        pw_thread_loop_lock(loop_);
        err = Connect();
        pw_thread_loop_unlock(loop_);
        return err;
    }

    // Who answers the server's period: the stream's actual rate, for the summary.
    uint32_t BlockFrames() const { return block_; }

    // When publishing, the reported path uses published_, the name the node actually got, which
    // may carry a "-N" suffix.
    void Diagnostics(PinDiagnostics& d) override {
        ServerPin::Diagnostics(d);
        if (publish_) d.path = PublishPath(ThisDriver(), published_);
    }

protected:
    // Called with the block size of the first request. block_ is atomic because OnFirstEvent reads
    // it on the loop thread. Signalling the event moves the stream calls onto that thread. Before
    // Connect has made the event, nothing is signalled.
    void OnFirstRequest(uint32_t blockFrames) override {
        block_ = blockFrames;
        if (firstEvent_) pw_loop_signal_event(pw_thread_loop_get_loop(loop_), firstEvent_);
    }

private:
    // With the loop locked.
    DWORD Connect() {
        // Core and registry events for this connection are dispatched on the loop thread from here
        // on.
        core_ = pw_context_connect(context_, nullptr, 0);
        if (!core_) return ERROR_DEVICE_NOT_CONNECTED;
        static const pw_core_events coreEvents = [] {
            pw_core_events e{};
            e.version = PW_VERSION_CORE_EVENTS;
            e.done = [](void* self, uint32_t id, int seq) {
                auto* p = static_cast<PwPin*>(self);
                if (id == PW_ID_CORE && seq == p->pending_) {
                    // synced_ plus the signal wake WaitSync or WaitFor, which sleep in
                    // pw_thread_loop_timed_wait.
                    p->synced_ = true;
                    pw_thread_loop_signal(p->loop_, false);
                }
            };
            e.error = [](void* self, uint32_t id, int, int res, const char* message) {
                auto* p = static_cast<PwPin*>(self);
                if (id != PW_ID_CORE) return;
                // failed_ ends every pending wait in Connect. -EPIPE is the connection to the
                // server breaking, so the pin is also reported lost.
                p->failed_ = true;
                if (res == -EPIPE) p->Lost("the sound server went away");
                TraceMessage(1, "PipeWire: %s", message ? message : "core error");
                pw_thread_loop_signal(p->loop_, false);
            };
            return e;
        }();
        pw_core_add_listener(core_, &coreHook_, &coreEvents, this);
        registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
        static const pw_registry_events registryEvents = [] {
            pw_registry_events e{};
            e.version = PW_VERSION_REGISTRY_EVENTS;
            e.global = [](void* self, uint32_t id, uint32_t, const char* type, uint32_t,
                          const spa_dict* props) {
                auto* p = static_cast<PwPin*>(self);
                // Publish mode records every port on the server: its owning node, its direction
                // and its channel name. LinkToSource uses these to pair the feed's outputs with
                // the source's inputs. A missing node id parses as 0.
                if (p->publish_ && std::strcmp(type, PW_TYPE_INTERFACE_Port) == 0) {
                    const char* node = Prop(props, PW_KEY_NODE_ID);
                    p->ports_.push_back({id, static_cast<uint32_t>(std::strtoul(node, nullptr, 10)),
                                         std::strcmp(Prop(props, PW_KEY_PORT_DIRECTION), "out") == 0,
                                         Prop(props, PW_KEY_AUDIO_CHANNEL)});
                    pw_thread_loop_signal(p->loop_, false);
                }
                if (std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0) return;
                // Publish mode collects every node name into taken_ for CreateSource. Once
                // published_ is set, the announcement of our own source fills nodeId_, ending
                // CreateSource's wait.
                if (p->publish_) {
                    p->taken_.insert(Prop(props, PW_KEY_NODE_NAME));
                    if (p->published_ == Prop(props, PW_KEY_NODE_NAME)) p->nodeId_ = id;
                    pw_thread_loop_signal(p->loop_, false);
                } else if (p->nodeName_ == Prop(props, PW_KEY_NODE_NAME)) {
                    p->nodeId_ = id;
                }
            };
            e.global_remove = [](void* self, uint32_t id) {
                auto* p = static_cast<PwPin*>(self);
                // Fires for the target node in device mode, and for our own source when
                // publishing.
                if (p->nodeId_ != SPA_ID_INVALID && id == p->nodeId_) p->Lost("the device was removed");
            };
            return e;
        }();
        pw_registry_add_listener(registry_, &registryHook_, &registryEvents, this);
        // After the first sync, every existing node has been announced. A missing target means the
        // node is gone since listing, or the sync timed out. A core error reports the device as
        // not connected instead.
        if (!WaitSync() || (!publish_ && nodeId_ == SPA_ID_INVALID))
            return failed_ ? ERROR_DEVICE_NOT_CONNECTED : ERROR_FILE_NOT_FOUND;

        // Signalled by OnFirstRequest so OnFirstEvent runs on the loop thread.
        firstEvent_ = pw_loop_add_event(pw_thread_loop_get_loop(loop_), &PwPin::OnFirstEvent, this);
        // node.rate takes the form "1/rate", for example "1/48000".
        const std::string rate = "1/" + std::to_string(fmt_.rate);
        // Both pins of the stream in one group, as pw-loopback puts its two streams: the server
        // schedules them together, from one driver in one cycle, even when the input and the
        // output are on devices of their own. A process runs one duplex stream at a time.
        const std::string group = "tavi-" + std::to_string(getpid());
        // A source's ports are set up by the session manager from the channels it announces.
        const std::string channels = std::to_string(fmt_.channels);
        // The source must exist, with its id known, before the feed stream is made, so that
        // LinkToSource can find its ports.
        if (publish_ && !CreateSource(group)) return ERROR_DEVICE_NOT_CONNECTED;
        pw_properties* props =
            publish_
                // Feeds the source node (linked below, not by the session manager), and keeps
                // running while nothing records, so a recorder that joins hears the voice of now.
                ? pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback",
                                    PW_KEY_MEDIA_ROLE, "Production", PW_KEY_APP_NAME, "Tavi", PW_KEY_NODE_NAME,
                                    (published_ + "-feed").c_str(), PW_KEY_NODE_DESCRIPTION, "Tavi microphone feed",
                                    PW_KEY_NODE_ALWAYS_PROCESS, "true", PW_KEY_NODE_DONT_RECONNECT, "true",
                                    PW_KEY_NODE_RATE, rate.c_str(), PW_KEY_NODE_GROUP, group.c_str(), nullptr)
                : pw_properties_new(
                      PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, render_ ? "Playback" : "Capture",
                      PW_KEY_MEDIA_ROLE, "Production", PW_KEY_APP_NAME, "Tavi", PW_KEY_NODE_NAME,
                      render_ ? "tavi-output" : "tavi-input", PW_KEY_NODE_DESCRIPTION,
                      render_ ? "Tavi output" : "Tavi input", PW_KEY_TARGET_OBJECT, nodeName_.c_str(),
                      PW_KEY_NODE_DONT_RECONNECT, "true", PW_KEY_NODE_RATE, rate.c_str(), PW_KEY_NODE_GROUP,
                      group.c_str(), nullptr);
        // The stream lives on this pin's core, so it goes away with the connection.
        stream_ = pw_stream_new(core_, render_ ? "Tavi output" : "Tavi input", props);
        if (!stream_) return ERROR_NOT_ENOUGH_MEMORY;
        static const pw_stream_events streamEvents = [] {
            pw_stream_events e{};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.state_changed = [](void* self, pw_stream_state, pw_stream_state state, const char* error) {
                auto* p = static_cast<PwPin*>(self);
                // Connect polls streamState_ after each wake-up.
                p->streamState_ = state;
                if (state == PW_STREAM_STATE_ERROR) {
                    TraceMessage(1, "PipeWire stream of %s: %s", p->path_.c_str(), error ? error : "error");
                    // Errors are reported as Lost only after Connect has succeeded. During
                    // connecting they become Connect's return code instead.
                    if (p->connected_) p->Lost(error ? error : "stream error");
                } else if (state == PW_STREAM_STATE_UNCONNECTED && p->connected_) {
                    p->Lost("the stream was disconnected");
                }
                pw_thread_loop_signal(p->loop_, false);
            };
            e.io_changed = [](void* self, uint32_t id, void* area, uint32_t) {
                // The position area gives clock.duration, the graph's cycle length in frames,
                // which Process reads on the real-time thread.
                if (id == SPA_IO_Position)
                    static_cast<PwPin*>(self)->position_.store(static_cast<spa_io_position*>(area));
            };
            // Because of PW_STREAM_FLAG_RT_PROCESS, this runs on the real-time data thread, not
            // the loop thread.
            e.process = [](void* self) { static_cast<PwPin*>(self)->Process(); };
            return e;
        }();
        pw_stream_add_listener(stream_, &streamHook_, &streamEvents, this);

        // Room for the single EnumFormat object built below.
        uint8_t buffer[1024];
        spa_pod_builder b;
        spa_pod_builder_init(&b, buffer, sizeof buffer);
        spa_audio_info_raw info{};
        info.format = SpaFormat(fmt_);
        info.rate = fmt_.rate;
        info.channels = fmt_.channels;
        // One channel is mono and two are front left and right. Any other count is sent as
        // unpositioned.
        if (fmt_.channels == 1) {
            info.position[0] = SPA_AUDIO_CHANNEL_MONO;
        } else if (fmt_.channels == 2) {
            info.position[0] = SPA_AUDIO_CHANNEL_FL;
            info.position[1] = SPA_AUDIO_CHANNEL_FR;
        } else {
            info.flags = SPA_AUDIO_FLAG_UNPOSITIONED;
        }
        // A single fixed format: the server converts between it and the node's format.
        const spa_pod* params[1] = {spa_format_audio_raw_build(&b, SPA_PARAM_EnumFormat, &info)};
        // Inactive until the first request tells the block: the server's period is chosen from
        // node.latency when the stream joins the graph.
        int res = pw_stream_connect(
            stream_, render_ ? PW_DIRECTION_OUTPUT : PW_DIRECTION_INPUT, PW_ID_ANY,
            static_cast<pw_stream_flags>((publish_ ? 0 : PW_STREAM_FLAG_AUTOCONNECT) | PW_STREAM_FLAG_MAP_BUFFERS |
                                         PW_STREAM_FLAG_RT_PROCESS | (publish_ ? 0 : PW_STREAM_FLAG_INACTIVE) |
                                         PW_STREAM_FLAG_DONT_RECONNECT),
            params, 1);
        // pw_stream_connect only starts the connection. Its outcome arrives through state_changed,
        // which the loop below waits for.
        if (res < 0) return ERROR_GEN_FAILURE;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectTimeoutMs);
        while (streamState_ != PW_STREAM_STATE_PAUSED && streamState_ != PW_STREAM_STATE_STREAMING &&
               streamState_ != PW_STREAM_STATE_ERROR && !failed_ && !IsGone()) {
            if (std::chrono::steady_clock::now() >= deadline) break;
            // Waits up to one second for a signal, then rechecks the deadline. A stream that never
            // reaches paused is given up on after about five to six seconds.
            pw_thread_loop_timed_wait(loop_, 1);
        }
        // An error state during connecting most likely means the format was refused, so it maps to
        // ERROR_BAD_FORMAT. A lost connection or device maps to not connected, and a timeout to
        // not ready.
        if (streamState_ == PW_STREAM_STATE_ERROR) return ERROR_BAD_FORMAT;
        if (failed_ || IsGone()) return ERROR_DEVICE_NOT_CONNECTED;
        if (streamState_ != PW_STREAM_STATE_PAUSED && streamState_ != PW_STREAM_STATE_STREAMING)
            return ERROR_NOT_READY;
        // A publishing stream has no autoconnect, so its links to the source are made here.
        if (publish_ && !LinkToSource()) return ERROR_NOT_READY;
        // From now on, stream errors and disconnects are reported through Lost.
        connected_ = true;
        return ERROR_SUCCESS;
    }

    // Publishing: a node of our own for recorders (the server removes it with our connection, also
    // when the process is killed), under a name no other node has: the first Tavi keeps the plain
    // one, so recorders find it again run after run. In the stream's group: one driver, one clock.
    bool CreateSource(const std::string& group) {
        // The first free name wins. Example: if X and X-2 are both taken, the node becomes X-3.
        // Counting starts at 2, so no "-1" name is ever made.
        published_ = nodeName_;
        for (int k = 2; taken_.count(published_); ++k) published_ = nodeName_ + "-" + std::to_string(k);
        const std::string channels = std::to_string(fmt_.channels), rate = std::to_string(fmt_.rate);
        // A null-audio-sink through the adapter factory, classed as a virtual source. The
        // description is the base pin's device name, which is the NodeInfo description. Because
        // object.linger is false, the node is removed together with the connection.
        pw_properties* props = pw_properties_new(
            "factory.name", "support.null-audio-sink", PW_KEY_NODE_NAME, published_.c_str(), PW_KEY_NODE_DESCRIPTION,
            device_.c_str(), PW_KEY_MEDIA_CLASS, "Audio/Source/Virtual", PW_KEY_APP_NAME, "Tavi",
            PW_KEY_AUDIO_CHANNELS, channels.c_str(), SPA_KEY_AUDIO_POSITION, fmt_.channels == 2 ? "FL,FR" : "MONO",
            PW_KEY_AUDIO_RATE, rate.c_str(), PW_KEY_NODE_GROUP, group.c_str(), PW_KEY_OBJECT_LINGER, "false",
            nullptr);
        source_ = static_cast<pw_proxy*>(
            pw_core_create_object(core_, "adapter", PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, &props->dict, 0));
        // The properties are sent with the request, so they are freed right after.
        pw_properties_free(props);
        if (!source_) return false;
        // Waits until the registry announces a node named published_, which sets nodeId_.
        return WaitFor([&] { return nodeId_ != SPA_ID_INVALID; });
    }

    // Our stream's outputs to the source's inputs, channel by channel, as links of our own.
    bool LinkToSource() {
        // The id of the feed stream's own node: its output ports are the link sources.
        const uint32_t feed = pw_stream_get_node_id(stream_);
        auto portsOf = [&](uint32_t node, bool out) {
            std::vector<const PortInfo*> found;
            for (const PortInfo& p : ports_)
                if (p.node == node && p.out == out) found.push_back(&p);
            return found;
        };
        // Waits until the registry has reported at least one port per channel on both the feed's
        // output side and the source's input side.
        if (!WaitFor([&] {
                return portsOf(feed, true).size() >= fmt_.channels && portsOf(nodeId_, false).size() >= fmt_.channels;
            }))
            return false;
        const auto from = portsOf(feed, true), to = portsOf(nodeId_, false);
        for (const PortInfo* out : from) {
            // The default input is chosen round-robin by the number of links made so far. An input
            // with the same audio.channel name replaces it. Stereo example: the feed's FL and FR
            // go to the source's FL and FR.
            const PortInfo* in = to[links_.size() % to.size()];
            for (const PortInfo* t : to)
                if (t->channel == out->channel) in = t;
            const std::string o = std::to_string(out->id), i = std::to_string(in->id);
            const std::string on = std::to_string(feed), inn = std::to_string(nodeId_);
            // Links are made on our core with object.linger false, so the server drops them with
            // our connection.
            pw_properties* props = pw_properties_new(PW_KEY_LINK_OUTPUT_NODE, on.c_str(), PW_KEY_LINK_OUTPUT_PORT,
                                                     o.c_str(), PW_KEY_LINK_INPUT_NODE, inn.c_str(),
                                                     PW_KEY_LINK_INPUT_PORT, i.c_str(), PW_KEY_OBJECT_LINGER,
                                                     "false", nullptr);
            auto* link = static_cast<pw_proxy*>(
                pw_core_create_object(core_, "link-factory", PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, &props->dict, 0));
            pw_properties_free(props);
            if (!link) return false;
            links_.push_back(link);
        }
        // A final sync confirms the server handled the link requests. An error raised meanwhile
        // shows up as failed_.
        return WaitSync() && !failed_;
    }

    // Must be called with the loop locked. Each timed wait releases the lock for up to one second,
    // letting the loop thread run the callbacks that change the condition.
    template <class F> bool WaitFor(F done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectTimeoutMs);
        while (!done() && !failed_ && std::chrono::steady_clock::now() < deadline) pw_thread_loop_timed_wait(loop_, 1);
        return done() && !failed_;
    }

    // Like NodeLister::Sync, but the done is signalled from the loop thread while this thread
    // waits on the thread loop.
    bool WaitSync() {
        synced_ = false;
        pending_ = pw_core_sync(core_, PW_ID_CORE, pending_);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectTimeoutMs);
        while (!synced_ && !failed_ && std::chrono::steady_clock::now() < deadline)
            pw_thread_loop_timed_wait(loop_, 1);
        return synced_ && !failed_;
    }

    // Runs on the loop thread once OnFirstRequest has signalled. Example: a block of 480 frames at
    // 48000 Hz sets node.latency to "480/48000", ten milliseconds. The stream is then activated,
    // and the server picks its period when the stream joins the graph.
    static void OnFirstEvent(void* self, uint64_t) {
        auto* p = static_cast<PwPin*>(self);
        if (!p->stream_ || p->IsGone()) return;
        const std::string latency = std::to_string(p->block_) + "/" + std::to_string(p->fmt_.rate);
        spa_dict_item items[1] = {SPA_DICT_ITEM_INIT(PW_KEY_NODE_LATENCY, latency.c_str())};
        spa_dict dict = SPA_DICT_INIT(items, 1);
        pw_stream_update_properties(p->stream_, &dict);
        pw_stream_set_active(p->stream_, true);
    }

    // The real-time process callback. A capture stream takes every buffer waiting: one left in
    // the queue would stay there as delay for the rest of the run.
    void Process() {
        // fb is the byte size of one interleaved frame. The check on fb below also keeps the
        // divisions from dividing by zero.
        const uint32_t fb = fmt_.frameBytes;
        const spa_io_position* pos = position_.load(std::memory_order_relaxed);
        while (pw_buffer* b = pw_stream_dequeue_buffer(stream_)) {
            spa_data& d = b->buffer->datas[0];
            if (d.data && fb) {
                if (render_) {
                    const uint32_t room = d.maxsize / fb;
                    // Frames come from the buffer's request, else from the graph's cycle, else
                    // from the room in the buffer. The result is capped by that room. Example: no
                    // request, duration 1024, maxsize 4096 at 8 bytes per frame gives a room of
                    // 512, so n is 512.
                    uint32_t n = b->requested ? static_cast<uint32_t>(b->requested)
                                              : (pos ? static_cast<uint32_t>(pos->clock.duration) : room);
                    n = std::min(n, room);
                    Render(static_cast<BYTE*>(d.data), n,
                           pos ? static_cast<uint32_t>(pos->clock.duration) : n);
                    d.chunk->offset = 0;
                    d.chunk->stride = static_cast<int32_t>(fb);
                    d.chunk->size = n * fb;
                } else {
                    // The chunk's offset and size are clamped to the buffer so a bad chunk cannot
                    // read past it. Example: offset 0, size 3840, fb 8 gives 480 frames.
                    const uint32_t offset = std::min(d.chunk->offset, d.maxsize);
                    const uint32_t size = std::min(d.chunk->size, d.maxsize - offset);
                    const uint32_t frames = size / fb;
                    Captured(static_cast<const BYTE*>(d.data) + offset, frames,
                             pos ? static_cast<uint32_t>(pos->clock.duration) : frames);
                }
            }
            // Every dequeued buffer is queued back, including one without data, which is returned
            // untouched.
            pw_stream_queue_buffer(stream_, b);
            if (render_) break; // one buffer per cycle is what the graph asked for
        }
    }

    // Called from OnClose and again from the destructor: the second call finds loop_ null and only
    // stops the relay. connected_ is cleared first so teardown's state changes are not reported as
    // Lost. The loop thread is stopped only after the lock is released, and the context and loop
    // are destroyed after that.
    void Shutdown() {
        if (loop_) {
            pw_thread_loop_lock(loop_);
            connected_ = false;
            if (stream_) {
                spa_hook_remove(&streamHook_);
                pw_stream_destroy(stream_); // waits for the process callback to be out of the way
                stream_ = nullptr;
            }
            // The event source is removed after the stream, so OnFirstEvent cannot be queued for a
            // stream already destroyed.
            if (firstEvent_) pw_loop_destroy_source(pw_thread_loop_get_loop(loop_), firstEvent_);
            firstEvent_ = nullptr;
            for (pw_proxy* link : links_) pw_proxy_destroy(link);
            links_.clear();
            // Destroying the proxy of our own source node removes it from the server.
            if (source_) pw_proxy_destroy(source_);
            source_ = nullptr;
            if (registry_) {
                spa_hook_remove(&registryHook_);
                pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
                registry_ = nullptr;
            }
            if (core_) {
                spa_hook_remove(&coreHook_);
                pw_core_disconnect(core_);
                core_ = nullptr;
            }
            pw_thread_loop_unlock(loop_);
            pw_thread_loop_stop(loop_);
            if (context_) pw_context_destroy(context_);
            context_ = nullptr;
            pw_thread_loop_destroy(loop_);
            loop_ = nullptr;
        }
        StopRelay();
    }

    const std::string nodeName_;
    const bool publish_;
    // Empty until CreateSource picks a name.
    std::string published_;          // the node.name it got (publishing)
    std::set<std::string> taken_;    // node names on the server (publishing)
    struct PortInfo {
        uint32_t id, node;
        bool out;
        std::string channel;
    };
    // Filled on the loop thread from registry globals. In device mode it stays empty.
    std::vector<PortInfo> ports_;    // every port on the server (publishing)
    pw_proxy* source_ = nullptr;     // the published node
    std::vector<pw_proxy*> links_;   // from our stream to it
    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_registry* registry_ = nullptr;
    pw_stream* stream_ = nullptr;
    spa_source* firstEvent_ = nullptr;
    spa_hook coreHook_{}, registryHook_{}, streamHook_{};
    // Written by io_changed on the loop thread and read by Process on the real-time thread.
    std::atomic<spa_io_position*> position_{nullptr};
    // Written by OnFirstRequest and read by OnFirstEvent on the loop thread.
    std::atomic<uint32_t> block_{0};
    // Loop thread (or with the loop locked).
    uint32_t nodeId_ = SPA_ID_INVALID;
    int pending_ = 0;
    bool synced_ = false, failed_ = false, connected_ = false;
    pw_stream_state streamState_ = PW_STREAM_STATE_UNCONNECTED;
};

using PwFilter = ServerFilter<PwPin, NodeInfo>;

// The server's registry watched on a loop thread of its own: a device node that comes or goes
// is told to NoteDevicesChanged, and so is the server going away (with all its devices).
class NodeWatch {
public:
    // False when no server runs.
    bool Start() {
        // Returns false when no connection can be made, and the destructor frees what was made.
        // After a true return, every callback runs on the watch's own loop thread, and ready_
        // keeps the initial burst of nodes from being reported.
        InitPipeWire();
        loop_ = pw_thread_loop_new("tavi-pw-watch", nullptr);
        if (!loop_) return false;
        context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
        if (!context_ || pw_thread_loop_start(loop_) < 0) return false;
        pw_thread_loop_lock(loop_);
        core_ = pw_context_connect(context_, nullptr, 0);
        if (core_) {
            static const pw_core_events coreEvents = [] {
                pw_core_events e{};
                e.version = PW_VERSION_CORE_EVENTS;
                e.done = [](void* self, uint32_t id, int) {
                    // Only one sync is ever sent, so any core done marks the end of the first
                    // announcements. After it, new nodes count as changes.
                    if (id == PW_ID_CORE) static_cast<NodeWatch*>(self)->ready_ = true;
                };
                e.error = [](void* self, uint32_t id, int, int res, const char*) {
                    auto* w = static_cast<NodeWatch*>(self);
                    // Only a broken connection (-EPIPE) counts. exchange makes sure only the first
                    // such error notifies.
                    if (id != PW_ID_CORE || res != -EPIPE || w->gone_.exchange(true)) return;
                    NoteDevicesChanged();
                };
                return e;
            }();
            pw_core_add_listener(core_, &coreHook_, &coreEvents, this);
            registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
            static const pw_registry_events registryEvents = [] {
                pw_registry_events e{};
                e.version = PW_VERSION_REGISTRY_EVENTS;
                e.global = [](void* self, uint32_t id, uint32_t, const char* type, uint32_t, const spa_dict* props) {
                    auto* w = static_cast<NodeWatch*>(self);
                    bool sink, source;
                    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0 || !IsChoosableDevice(props, &sink, &source))
                        return;
                    // Ids are kept so that global_remove notifies only for device nodes, not for
                    // every object that goes.
                    w->nodes_.insert(id);
                    if (w->ready_) NoteDevicesChanged(); // the first round is what the caller listed already
                };
                e.global_remove = [](void* self, uint32_t id) {
                    // erase returns 1 only for a tracked device node.
                    if (static_cast<NodeWatch*>(self)->nodes_.erase(id)) NoteDevicesChanged();
                };
                return e;
            }();
            pw_registry_add_listener(registry_, &registryHook_, &registryEvents, this);
            // The done of this sync sets ready_.
            pw_core_sync(core_, PW_ID_CORE, 0);
        }
        pw_thread_loop_unlock(loop_);
        return core_ != nullptr;
    }

    // The server went away: nothing more will be told.
    bool Gone() const { return gone_; }

    // The same teardown order as PwPin::Shutdown. With no loop, Start failed before anything else
    // was made.
    ~NodeWatch() {
        if (!loop_) return;
        pw_thread_loop_lock(loop_);
        if (registry_) {
            spa_hook_remove(&registryHook_);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
        }
        if (core_) {
            spa_hook_remove(&coreHook_);
            pw_core_disconnect(core_);
        }
        pw_thread_loop_unlock(loop_);
        pw_thread_loop_stop(loop_);
        if (context_) pw_context_destroy(context_);
        pw_thread_loop_destroy(loop_);
    }

private:
    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_registry* registry_ = nullptr;
    spa_hook coreHook_{}, registryHook_{};
    // Loop thread.
    std::set<uint32_t> nodes_;
    bool ready_ = false;
    // Set on the loop thread, and read by Gone from List's thread under watchMutex_.
    std::atomic<bool> gone_{false};
};

// The lister gives the device list and defaults, known_ lets Open reuse nodes just listed, and one
// NodeWatch reports changes while watching is on. mutex_ and watchMutex_ are taken one at a time,
// never together.
class PipeWireDriverImpl : public Driver {
public:
    // The lister is destroyed, closing its connection, before any lock is taken. If listing fails,
    // nothing is added, and known_ and defaults_ keep their earlier contents. A duplex node yields
    // both a render and a capture entry.
    void List(std::vector<DeviceEntry>& out) override {
        std::vector<NodeInfo> nodes;
        DefaultNodes defaults;
        {
            NodeLister lister;
            if (!lister.Run(nodes, &defaults)) return;
        }
        {
            // A server that answers again (restarted, or started after Tavi) is watched again.
            std::lock_guard<std::mutex> lock(watchMutex_);
            // A watch that was never started, or whose server went away, is restarted after a
            // successful listing.
            if (watching_ && (!watch_ || watch_->Gone())) StartWatch();
        }
        std::map<std::string, int> seen;
        std::lock_guard<std::mutex> lock(mutex_);
        defaults_ = defaults;
        for (const NodeInfo& n : nodes) {
            for (bool render : {true, false}) {
                if (render ? !n.sink : !n.source) continue;
                DeviceEntry e;
                e.path = DevicePath(ThisDriver(), n.name, render);
                e.friendlyName = n.description.substr(0, 120);
                // Counted per direction. Example: two sinks both named "USB Audio" are listed as
                // "USB Audio" and "USB Audio #2".
                int k = ++seen[e.friendlyName + (render ? "|r" : "|c")];
                if (k > 1) e.friendlyName += " #" + std::to_string(k);
                e.driver = ThisDriver();
                e.render = render;
                e.ranges = RangesOf(n);
                e.aliases.push_back({render ? KSCATEGORY_RENDER : KSCATEGORY_CAPTURE, SPINT_ACTIVE});
                // The timestamp lets Open reuse this node for two seconds without listing again.
                known_[e.path] = {std::chrono::steady_clock::now(), n};
                out.push_back(std::move(e));
            }
        }
    }

    // Reports the defaults of the latest listing as device paths. It returns false only when
    // neither is known, and a missing side gets an empty string.
    bool Defaults(std::string* render, std::string* capture) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (defaults_.sink.empty() && defaults_.source.empty()) return false;
        *render = defaults_.sink.empty() ? "" : DevicePath(ThisDriver(), defaults_.sink, true);
        *capture = defaults_.source.empty() ? "" : DevicePath(ThisDriver(), defaults_.source, false);
        return true;
    }

    DeviceOrigin Origin(const std::string& path) override {
        std::string node;
        bool render;
        if (!SplitDevicePath(ThisDriver(), path, &node, &render)) return {};
        // The nodes of one card share its device object; a node of none (a virtual one) is a
        // card of its own, whose two sides a duplex node has under one name.
        std::string device;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (auto it = known_.find(path); it != known_.end()) device = it->second.node.device;
        }
        // Example: nodes of device object 45 give "pipewire device 45". A node of no device, or
        // one not in known_, gives "pipewire node " and its name.
        return {device.empty() ? "pipewire node " + node : "pipewire device " + device, "pipewire " + node};
    }

    void Watch(bool on) override {
        std::lock_guard<std::mutex> lock(watchMutex_);
        watching_ = on;
        // The old watch is destroyed first, which stops its loop thread, before a new one starts.
        watch_.reset();
        if (on) StartWatch();
    }

    DWORD Open(const std::string& path, std::shared_ptr<FilterObject>* filter) override {
        std::string node;
        bool render;
        // A publish path carries the wanted node name. Description and stereo are fixed, and the
        // node itself is only created when a pin connects.
        if (SplitPublishPath(ThisDriver(), path, &node)) {
            NodeInfo own;
            own.name = node;
            own.description = kVirtualMicDescription;
            own.publish = true;
            own.channels = 2;
            *filter = std::make_shared<PwFilter>(path, own, true, RangesOf(own));
            return ERROR_SUCCESS;
        }
        if (!SplitDevicePath(ThisDriver(), path, &node, &render)) return ERROR_FILE_NOT_FOUND;
        {
            // An enumeration opens each filter right after listing it.
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = known_.find(path);
            // Within two seconds of listing, the listed node is reused without another round trip
            // to the server.
            if (it != known_.end() &&
                std::chrono::steady_clock::now() - it->second.when < std::chrono::seconds(2)) {
                *filter = std::make_shared<PwFilter>(path, it->second.node, render, RangesOf(it->second.node));
                return ERROR_SUCCESS;
            }
        }
        std::vector<DeviceEntry> entries;
        // List takes mutex_ itself, so the cached lookup above holds it only in its own scope.
        List(entries);
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = known_.find(path);
        bool listed = false;
        // known_ also keeps nodes from older listings, so the path must be in this listing to
        // count.
        for (const auto& e : entries) listed |= e.path == path;
        if (!listed || it == known_.end()) return ERROR_FILE_NOT_FOUND;
        *filter = std::make_shared<PwFilter>(path, it->second.node, render, RangesOf(it->second.node));
        return ERROR_SUCCESS;
    }

private:
    struct Known {
        std::chrono::steady_clock::time_point when;
        NodeInfo node;
    };
    // Guards known_ and defaults_.
    std::mutex mutex_;
    std::map<std::string, Known> known_;
    DefaultNodes defaults_; // as of the latest listing
    // With watchMutex_ held.
    void StartWatch() {
        // A failed start leaves watch_ null, so the next List tries again.
        watch_ = std::make_unique<NodeWatch>();
        if (!watch_->Start()) watch_.reset();
    }
    // Guards watching_ and watch_.
    std::mutex watchMutex_;
    bool watching_ = false;
    std::unique_ptr<NodeWatch> watch_;
};

} // namespace

// A single driver per process, created on first use.
Driver& PipeWireDriver() {
    static PipeWireDriverImpl driver;
    return driver;
}

} // namespace ksp
