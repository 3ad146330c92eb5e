#include "CLv2Host.h"

#include "fault_guard.h"
#include "Lv2World.h"
#include "places.h"
#include "sample_convert.h"

#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/parameters/parameters.h>
#include <lv2/port-props/port-props.h>
#include <lv2/presets/presets.h>
#include <lv2/units/units.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

namespace {

using lv2world::Node;

constexpr const char* kRdfsLabel = "http://www.w3.org/2000/01/rdf-schema#label";
constexpr const char* kIsSideChain = LV2_CORE_PREFIX "isSideChain";

// Features a plug-in may list as required that need nothing from the host beyond what it
// does anyway (separate in/out buffers, real-time-safe calls).
const char* const kPropertiesHonoured[] = {
    LV2_CORE__isLive,
    LV2_CORE__hardRTCapable,
    LV2_CORE__inPlaceBroken,
    LV2_STATE__threadSafeRestore,
};

bool Is(const LilvPlugin* plugin, const LilvPort* port, const char* cls) {
    return lilv_port_is_a(plugin, port, Node(cls));
}

bool Has(const LilvPlugin* plugin, const LilvPort* port, const char* property) {
    return lilv_port_has_property(plugin, port, Node(property));
}

float FloatOf(const LilvNode* node, float fallback) {
    return node && (lilv_node_is_float(node) || lilv_node_is_int(node)) ? lilv_node_as_float(node) : fallback;
}

struct InstantiateCall {
    const LilvPlugin* plugin;
    double rate;
    const LV2_Feature* const* features;
    LilvInstance* result;
};

void CallInstantiate(void* context) {
    auto* call = static_cast<InstantiateCall*>(context);
    call->result = lilv_plugin_instantiate(call->plugin, call->rate, call->features);
}

void CallActivate(void* context) {
    lilv_instance_activate(static_cast<LilvInstance*>(context));
}

} // namespace

// The block piece run() gets, and everything the guarded call touches.
struct Lv2RunCall {
    const LV2_Descriptor* descriptor;
    LV2_Handle handle;
    Lv2Worker* worker;
    std::uint32_t frames;
};

static void CallRun(void* context) {
    auto* call = static_cast<Lv2RunCall*>(context);
    call->worker->DeliverResponses();
    Lv2Worker::EnterRun();
    call->descriptor->run(call->handle, call->frames);
    Lv2Worker::LeaveRun();
    call->worker->EndRun();
}

CLv2Host::CLv2Host() {
    m_makePath.handle = this;
    m_makePath.path = MakePath;
    m_freePath.handle = this;
    m_freePath.free_path = FreePath;
    m_log.handle = this;
    m_log.printf = LogPrintf;
    m_log.vprintf = LogVPrintf;
}

CLv2Host::~CLv2Host() {
    Unload();
    if (!m_sScratchDir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(m_sScratchDir, ec);
    }
}

bool CLv2Host::Fail(const std::string& reason) {
    m_sLoadFailure = reason;
    return false;
}

const std::vector<std::string>& CLv2Host::SupportedFeatures() {
    static const std::vector<std::string> features = [] {
        std::vector<std::string> f = {LV2_URID__map,         LV2_URID__unmap,     LV2_OPTIONS__options,
                                      LV2_BUF_SIZE__boundedBlockLength,         LV2_LOG__log,
                                      LV2_WORKER__schedule,  LV2_STATE__makePath, LV2_STATE__freePath,
                                      LV2_STATE__loadDefaultState};
        for (const char* p : kPropertiesHonoured) f.push_back(p);
        return f;
    }();
    return features;
}

std::string CLv2Host::Refusal(const LilvPlugin* plugin) {
    if (!plugin) return "no such plug-in";
    std::string missing;
    LilvNodes* required = lilv_plugin_get_required_features(plugin);
    const auto& supported = SupportedFeatures();
    LILV_FOREACH (nodes, i, required) {
        const std::string uri = lv2world::Text(lilv_nodes_get(required, i));
        if (std::find(supported.begin(), supported.end(), uri) == supported.end())
            missing += (missing.empty() ? "" : ", ") + uri;
    }
    lilv_nodes_free(required);
    if (!missing.empty()) return "needs LV2 features this host does not offer: " + missing;

    int audioIn = 0, audioOut = 0;
    const std::uint32_t count = lilv_plugin_get_num_ports(plugin);
    for (std::uint32_t i = 0; i < count; ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
        const bool input = Is(plugin, port, LV2_CORE__InputPort);
        const bool optional = Has(plugin, port, LV2_CORE__connectionOptional);
        if (Is(plugin, port, LV2_CORE__AudioPort)) {
            if (!input) ++audioOut;
            else if (!Has(plugin, port, kIsSideChain) && !optional) ++audioIn;
        } else if (!Is(plugin, port, LV2_CORE__ControlPort) && !Is(plugin, port, LV2_ATOM__AtomPort) &&
                   !Is(plugin, port, LV2_CORE__CVPort) && !optional) {
            return "has a port of a kind this host does not know: " +
                   lv2world::Text(lilv_port_get_symbol(plugin, port));
        }
    }
    if (audioIn == 0) return "has no audio input (not an effect)";
    if (audioOut == 0) return "has no audio output";
    return {};
}

std::vector<std::pair<std::string, std::string>> CLv2Host::Presets(const LilvPlugin* plugin) {
    std::vector<std::pair<std::string, std::string>> presets;
    if (!plugin) return presets;
    LilvWorld* world = lv2world::World();
    LilvNodes* nodes = lilv_plugin_get_related(plugin, Node(LV2_PRESETS__Preset));
    LILV_FOREACH (nodes, i, nodes) {
        const LilvNode* preset = lilv_nodes_get(nodes, i);
        lilv_world_load_resource(world, preset);
        LilvNode* label = lilv_world_get(world, preset, Node(kRdfsLabel), nullptr);
        std::string uri = lv2world::Text(preset);
        std::string text = label ? lv2world::Text(label) : uri.substr(uri.find_last_of("/#") + 1);
        lilv_node_free(label);
        presets.emplace_back(text, uri);
    }
    lilv_nodes_free(nodes);
    std::sort(presets.begin(), presets.end());
    return presets;
}

void CLv2Host::BuildFeatures() {
    const auto option = [](LV2_URID key, std::uint32_t size, LV2_URID type, const void* value) {
        return LV2_Options_Option{LV2_OPTIONS_INSTANCE, 0, key, size, type, value};
    };
    const LV2_URID intType = lv2world::MapUri(LV2_ATOM__Int);
    m_fRateOption = static_cast<float>(m_fSampleRate);
    m_uridSequence = lv2world::MapUri(LV2_ATOM__Sequence);
    m_uridChunk = lv2world::MapUri(LV2_ATOM__Chunk);
    m_uridEventTransfer = lv2world::MapUri(LV2_ATOM__eventTransfer);
    m_options = {
        option(lv2world::MapUri(LV2_BUF_SIZE__minBlockLength), sizeof(std::int32_t), intType, &m_nMinBlock),
        option(lv2world::MapUri(LV2_BUF_SIZE__maxBlockLength), sizeof(std::int32_t), intType, &m_nMaxBlock),
        option(lv2world::MapUri(LV2_BUF_SIZE__sequenceSize), sizeof(std::int32_t), intType, &m_nSeqSize),
        option(lv2world::MapUri(LV2_PARAMETERS__sampleRate), sizeof(float), lv2world::MapUri(LV2_ATOM__Float),
               &m_fRateOption),
        LV2_Options_Option{LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr},
    };
    m_featureStore = {
        {LV2_URID__map, lv2world::Map()},
        {LV2_URID__unmap, lv2world::Unmap()},
        {LV2_OPTIONS__options, m_options.data()},
        {LV2_BUF_SIZE__boundedBlockLength, nullptr},
        {LV2_LOG__log, &m_log},
        {LV2_WORKER__schedule, m_worker.Schedule()},
        {LV2_STATE__makePath, &m_makePath},
        {LV2_STATE__freePath, &m_freePath},
        {LV2_STATE__loadDefaultState, nullptr},
    };
    m_features.clear();
    for (const auto& f : m_featureStore) m_features.push_back(&f);
    m_features.push_back(nullptr);
}

bool CLv2Host::Load(const char* location) {
    Unload();
    m_sLoadFailure.clear();
    m_nFaults = 0;
    m_nSilenced = 0;
    m_nNonFinite = 0;
    if (!location || !*location) return Fail("no plug-in given");

    std::string uri = location, bundle;
    std::error_code ec;
    if (lv2world::SplitBundleLocation(location, uri, bundle)) {
        if (!lv2world::LoadBundle(bundle)) return Fail(bundle + " is not an LV2 bundle (no manifest.ttl)");
    } else if (std::filesystem::is_directory(location, ec)) {
        const std::vector<std::string> uris = lv2world::PluginsInBundle(location);
        if (uris.empty()) return Fail(uri + " holds no LV2 plug-in");
        if (uris.size() > 1)
            return Fail(uri + " holds " + std::to_string(uris.size()) + " LV2 plug-ins; name one by its URI, e.g. " +
                        uris.front());
        uri = uris.front();
    }
    const LilvPlugin* plugin = lv2world::FindPlugin(uri);
    if (!plugin) {
        // A bundle in Tavi's plug-in folders is named by its URI too (the dialog lists those
        // folders' bundles; a plug-in host process has not seen them yet).
        for (const std::string& folder : places::Current().pluginFolders) lv2world::AddPluginFolder(folder);
        plugin = lv2world::FindPlugin(uri);
    }
    if (!plugin) return Fail("no LV2 plug-in " + uri + " is installed");
    const std::string refusal = Refusal(plugin);
    LilvNode* name = lilv_plugin_get_name(plugin);
    const std::string display = name ? lv2world::Text(name) : uri;
    lilv_node_free(name);
    if (!refusal.empty()) return Fail(display + " " + refusal);

    // Ports, with control inputs at their defaults.
    const std::uint32_t count = lilv_plugin_get_num_ports(plugin);
    std::vector<std::unique_ptr<Port>> ports;
    std::vector<int> audioIn, audioOut, params;
    for (std::uint32_t i = 0; i < count; ++i) {
        const LilvPort* lp = lilv_plugin_get_port_by_index(plugin, i);
        auto port = std::make_unique<Port>();
        port->symbol = lv2world::Text(lilv_port_get_symbol(plugin, lp));
        const bool input = Is(plugin, lp, LV2_CORE__InputPort);
        if (Is(plugin, lp, LV2_CORE__AudioPort)) {
            const bool side = input && (Has(plugin, lp, kIsSideChain) || Has(plugin, lp, LV2_CORE__connectionOptional));
            port->kind = !input ? PortKind::AudioOut : side ? PortKind::SideIn : PortKind::AudioIn;
            port->buffer.assign(kMaxRunFrames, 0.0f);
            if (port->kind == PortKind::AudioIn) audioIn.push_back(static_cast<int>(i));
            if (port->kind == PortKind::AudioOut) audioOut.push_back(static_cast<int>(i));
        } else if (Is(plugin, lp, LV2_CORE__ControlPort)) {
            port->kind = input ? PortKind::ControlIn : PortKind::ControlOut;
            port->buffer.assign(1, 0.0f);
            if (input) {
                LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
                lilv_port_get_range(plugin, lp, &def, &min, &max);
                float lo = FloatOf(min, 0.0f), hi = FloatOf(max, 1.0f);
                float value = FloatOf(def, lo);
                if (min && max && lo <= hi) value = std::clamp(value, lo, hi);
                if (!std::isfinite(value)) value = 0.0f;
                lilv_node_free(def);
                lilv_node_free(min);
                lilv_node_free(max);
                port->buffer[0] = value;
                port->shared = value;
                params.push_back(static_cast<int>(i));
            }
        } else if (Is(plugin, lp, LV2_ATOM__AtomPort)) {
            port->kind = input ? PortKind::AtomIn : PortKind::AtomOut;
            port->atoms.assign(kAtomCapacity, 0);
        } else if (Is(plugin, lp, LV2_CORE__CVPort)) {
            port->kind = input ? PortKind::CvIn : PortKind::CvOut;
            port->buffer.assign(kMaxRunFrames, 0.0f);
        }
        ports.push_back(std::move(port));
    }

    m_pPlugin = plugin;
    m_sUri = uri;
    m_sName = display;
    m_ports = std::move(ports);
    m_audioIn = std::move(audioIn);
    m_inputBuffers.clear();
    for (int at : m_audioIn) m_inputBuffers.push_back(m_ports[at]->buffer.data());
    m_audioOut = std::move(audioOut);
    m_params = std::move(params);
    m_nLatencyPort = lilv_plugin_has_latency(plugin) ? static_cast<int>(lilv_plugin_get_latency_port_index(plugin)) : -1;
    BuildFeatures();

    InstantiateCall call{plugin, m_fSampleRate, m_features.data(), nullptr};
    const bool survived = faultguard::Run(CallInstantiate, &call);
    if (!survived || !call.result) {
        const std::string why = display + (survived ? " refused to instantiate" : " crashed while instantiating");
        Unload();
        return Fail(why);
    }
    m_pInstance = call.result;
    m_pDescriptor = lilv_instance_get_descriptor(m_pInstance);
    m_hHandle = lilv_instance_get_handle(m_pInstance);
    m_worker.Start(static_cast<const LV2_Worker_Interface*>(
                       lilv_instance_get_extension_data(m_pInstance, LV2_WORKER__interface)),
                   m_hHandle);
    ConnectPorts();
    m_bThreadSafeRestore = lilv_plugin_has_feature(plugin, Node(LV2_STATE__threadSafeRestore));

    if (lilv_plugin_has_feature(plugin, Node(LV2_STATE__loadDefaultState))) {
        if (LilvState* state = lilv_state_new_from_world(lv2world::World(), lv2world::Map(), lilv_plugin_get_uri(plugin))) {
            RestoreState(state);
            lilv_state_free(state);
        }
    }
    if (!faultguard::Run(CallActivate, m_pInstance)) {
        Unload();
        return Fail(display + " crashed while activating");
    }
    m_presets = Presets(plugin);
    m_ui.Choose(plugin);
    return true;
}

void CLv2Host::ConnectPorts() {
    for (std::size_t i = 0; i < m_ports.size(); ++i) {
        Port& p = *m_ports[i];
        void* where = nullptr;
        if (!p.buffer.empty()) where = p.buffer.data();
        else if (!p.atoms.empty()) where = p.atoms.data();
        lilv_instance_connect_port(m_pInstance, static_cast<std::uint32_t>(i), where);
    }
}

void CLv2Host::Unload() {
    m_ui.Forget(); // the UI may hold the instance (instance access)
    if (m_pInstance) {
        m_worker.Stop();
        lilv_instance_deactivate(m_pInstance);
        lilv_instance_free(m_pInstance);
    }
    m_worker.Stop();
    m_pInstance = nullptr;
    m_pDescriptor = nullptr;
    m_hHandle = nullptr;
    m_pPlugin = nullptr;
    m_ports.clear();
    m_audioIn.clear();
    m_inputBuffers.clear();
    m_audioOut.clear();
    m_params.clear();
    m_presets.clear();
    m_nLatencyPort = -1;
    m_nBlockSize = 0;
    m_sUri.clear();
    m_sName.clear();
}

void CLv2Host::Setup(std::uint32_t sampleRate, std::int32_t blockSize) {
    faultguard::PrepareThread(); // Setup runs on the stream thread before its first Process
    m_nBlockSize = 0;
    if (!m_pInstance) return;
    // The plug-in was instantiated at the stream's rate; a different one cannot be honoured
    // without instantiating again, which is not done on the stream thread: pass through.
    if (sampleRate != static_cast<std::uint32_t>(m_fSampleRate)) return;
    if (blockSize < 1 || blockSize > kMaxBlockSize) return;
    m_nBlockSize = blockSize;
}

void CLv2Host::Process(std::int16_t* samples) {
    if (!m_pInstance || m_nBlockSize < 1) return;
    m_bBusy.store(true);
    if (m_bPause.load()) { // a preset or state is being restored: the block passes dry
        m_bBusy.store(false);
        return;
    }
    const LV2_URID sequence = m_uridSequence, chunk = m_uridChunk;
    bool crashed = false, silenced = false;
    for (int offset = 0; offset < m_nBlockSize; offset += kMaxRunFrames) {
        const int frames = std::min(kMaxRunFrames, m_nBlockSize - offset);
        std::int16_t* block = samples + 2 * offset;
        sampleconvert::Deinterleave(block, frames, m_inputBuffers.data(), static_cast<int>(m_inputBuffers.size()));
        for (auto& p : m_ports) {
            switch (p->kind) {
            case PortKind::ControlIn: p->buffer[0] = p->shared.load(std::memory_order_relaxed); break;
            case PortKind::AtomIn: {
                auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(p->atoms.data());
                seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
                seq->atom.type = sequence;
                seq->body.unit = 0;
                seq->body.pad = 0;
                break;
            }
            case PortKind::AtomOut: {
                auto* atom = reinterpret_cast<LV2_Atom*>(p->atoms.data());
                atom->size = kAtomCapacity - sizeof(LV2_Atom);
                atom->type = chunk;
                break;
            }
            default: break;
            }
        }
        if (offset == 0) DeliverUiEvents();
        Lv2RunCall call{m_pDescriptor, m_hHandle, &m_worker, static_cast<std::uint32_t>(frames)};
        const bool ok = faultguard::Run(CallRun, &call);
        Lv2Worker::LeaveRun();
        if (!ok) {
            crashed = true; // the rest of the block keeps its input samples
            break;
        }
        const float* left = m_ports[m_audioOut[0]]->buffer.data();
        const float* right = m_ports[m_audioOut[m_audioOut.size() > 1 ? 1 : 0]]->buffer.data();
        const std::uint64_t broken = sampleconvert::Interleave(left, right, frames, block);
        if (broken) {
            m_nNonFinite.fetch_add(broken, std::memory_order_relaxed);
            silenced = true;
        }
        for (auto& p : m_ports)
            if (p->kind == PortKind::ControlOut) p->shared.store(p->buffer[0], std::memory_order_relaxed);
        if (m_bUiListening.load(std::memory_order_relaxed)) CollectUiEvents();
    }
    // One fault per block, as for every host.
    if (crashed || silenced) m_nFaults.fetch_add(1, std::memory_order_relaxed);
    if (silenced && !crashed) m_nSilenced.fetch_add(1, std::memory_order_relaxed);
    m_bBusy.store(false);
}

bool CLv2Host::PostPluginEvent(std::uint32_t port, const LV2_Atom* atom) {
    const std::uint32_t body = static_cast<std::uint32_t>(sizeof(LV2_Atom)) + atom->size;
    constexpr std::size_t kTime = sizeof(LV2_Atom_Event) - sizeof(LV2_Atom);
    std::vector<std::uint8_t> message(kEventHeader + kTime + body);
    if (message.size() > m_eventScratch.size()) return false;
    LV2_Atom_Event header{};
    header.time.frames = 0;
    std::memcpy(message.data(), &port, sizeof port);
    std::memcpy(message.data() + kEventHeader, &header, kTime);
    std::memcpy(message.data() + kEventHeader + kTime, atom, body);
    return m_toPlugin.Write(message.data(), static_cast<std::uint32_t>(message.size()));
}

bool CLv2Host::TakeUiEvent(std::uint32_t& port, std::vector<std::uint8_t>& atom) {
    if (!m_toUi.Read(atom)) return false;
    if (atom.size() < sizeof port + sizeof(LV2_Atom)) return false;
    std::memcpy(&port, atom.data(), sizeof port);
    atom.erase(atom.begin(), atom.begin() + sizeof port);
    return true;
}

void CLv2Host::DeliverUiEvents() {
    std::uint32_t size = 0;
    while (m_toPlugin.Peek(size)) {
        if (size > m_eventScratch.size()) break; // cannot happen: the writer checks
        m_toPlugin.Take(m_eventScratch.data(), size);
        std::uint32_t port = 0;
        std::memcpy(&port, m_eventScratch.data(), sizeof port);
        if (port >= m_ports.size() || m_ports[port]->kind != PortKind::AtomIn) continue;
        auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(m_ports[port]->atoms.data());
        const auto* event = reinterpret_cast<const LV2_Atom_Event*>(m_eventScratch.data() + kEventHeader);
        // Dropped when the block's sequence is full, as a late message would be.
        lv2_atom_sequence_append_event(seq, kAtomCapacity - sizeof(LV2_Atom), event);
    }
}

void CLv2Host::CollectUiEvents() {
    for (std::size_t i = 0; i < m_ports.size(); ++i) {
        if (m_ports[i]->kind != PortKind::AtomOut) continue;
        auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(m_ports[i]->atoms.data());
        // A plug-in that wrote nothing leaves the chunk the host set up.
        if (seq->atom.type != m_uridSequence || seq->atom.size > kAtomCapacity - sizeof(LV2_Atom)) continue;
        const auto port = static_cast<std::uint32_t>(i);
        LV2_ATOM_SEQUENCE_FOREACH (seq, ev) {
            const std::uint32_t atom = static_cast<std::uint32_t>(sizeof(LV2_Atom)) + ev->body.size;
            if (sizeof port + atom > m_eventScratch.size()) continue;
            std::memcpy(m_eventScratch.data(), &port, sizeof port);
            std::memcpy(m_eventScratch.data() + sizeof port, &ev->body, atom);
            if (!m_toUi.Write(m_eventScratch.data(), static_cast<std::uint32_t>(sizeof port + atom))) return;
        }
    }
}

int CLv2Host::LatencyFrames() const {
    if (m_nLatencyPort < 0 || m_nLatencyPort >= static_cast<int>(m_ports.size())) return 0;
    const float frames = m_ports[m_nLatencyPort]->shared.load(std::memory_order_relaxed);
    return std::isfinite(frames) && frames > 0.0f ? static_cast<int>(std::lround(frames)) : 0;
}

std::string CLv2Host::ProgramName(int index) {
    return index >= 0 && index < Programs() ? m_presets[index].first : std::string();
}

std::int32_t CLv2Host::SetProgram(std::int32_t index) {
    if (!m_pInstance || index < 0 || index >= Programs()) return -1;
    LilvNode* uri = lilv_new_uri(lv2world::World(), m_presets[index].second.c_str());
    LilvState* state = lilv_state_new_from_world(lv2world::World(), lv2world::Map(), uri);
    lilv_node_free(uri);
    if (!state) return -1;
    RestoreState(state);
    lilv_state_free(state);
    return index;
}

void CLv2Host::Pause() {
    m_bPause.store(true);
    while (m_bBusy.load()) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

void CLv2Host::Resume() {
    m_bPause.store(false);
}

void CLv2Host::RestoreState(const LilvState* state) {
    const bool pause = !m_bThreadSafeRestore;
    if (pause) Pause();
    lilv_state_restore(state, m_pInstance, SetPortValue, this, 0, m_features.data());
    if (pause) Resume();
}

int CLv2Host::ParamPort(int index) const {
    return index >= 0 && index < ParameterCount() ? m_params[index] : -1;
}

EffectParameterInfo CLv2Host::ParameterInfo(int index) {
    EffectParameterInfo info;
    const int at = ParamPort(index);
    if (at < 0) return info;
    const LilvPort* port = lilv_plugin_get_port_by_index(m_pPlugin, static_cast<std::uint32_t>(at));
    LilvNode* name = lilv_port_get_name(m_pPlugin, port);
    info.name = lv2world::Text(name);
    lilv_node_free(name);
    LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
    lilv_port_get_range(m_pPlugin, port, &def, &min, &max);
    const float scale = Has(m_pPlugin, port, LV2_CORE__sampleRate) ? static_cast<float>(m_fSampleRate) : 1.0f;
    info.minimum = FloatOf(min, 0.0f) * scale;
    info.maximum = FloatOf(max, 1.0f) * scale;
    info.defaultValue = FloatOf(def, info.minimum / scale) * scale;
    lilv_node_free(def);
    lilv_node_free(min);
    lilv_node_free(max);
    info.integer = Has(m_pPlugin, port, LV2_CORE__integer);
    info.toggle = Has(m_pPlugin, port, LV2_CORE__toggled);
    info.logarithmic = Has(m_pPlugin, port, LV2_PORT_PROPS__logarithmic);
    LilvNodes* units = lilv_port_get_value(m_pPlugin, port, Node(LV2_UNITS__unit));
    if (units && lilv_nodes_size(units) > 0) {
        const LilvNode* unit = lilv_nodes_get_first(units);
        LilvNode* symbol = lilv_world_get(lv2world::World(), unit, Node(LV2_UNITS__symbol), nullptr);
        info.unit = lv2world::Text(symbol);
        lilv_node_free(symbol);
    }
    lilv_nodes_free(units);
    if (Has(m_pPlugin, port, LV2_CORE__enumeration)) {
        LilvScalePoints* points = lilv_port_get_scale_points(m_pPlugin, port);
        LILV_FOREACH (scale_points, i, points) {
            const LilvScalePoint* p = lilv_scale_points_get(points, i);
            info.points.push_back({FloatOf(lilv_scale_point_get_value(p), 0.0f),
                                   lv2world::Text(lilv_scale_point_get_label(p))});
        }
        lilv_scale_points_free(points);
        std::sort(info.points.begin(), info.points.end(),
                  [](const EffectScalePoint& a, const EffectScalePoint& b) { return a.value < b.value; });
    }
    return info;
}

float CLv2Host::GetParameter(int index) {
    const int at = ParamPort(index);
    return at < 0 ? 0.0f : m_ports[at]->shared.load(std::memory_order_relaxed);
}

void CLv2Host::SetParameter(int index, float value) {
    const int at = ParamPort(index);
    if (at < 0 || !std::isfinite(value)) return;
    m_ports[at]->shared.store(value, std::memory_order_relaxed);
}

std::string CLv2Host::ParameterDisplay(int index) {
    const int at = ParamPort(index);
    if (at < 0) return {};
    const EffectParameterInfo info = ParameterInfo(index);
    const float value = GetParameter(index);
    for (const auto& p : info.points)
        if (p.value == value) return p.label;
    if (info.toggle) return value > 0.0f ? "on" : "off";
    char text[64];
    if (info.integer) std::snprintf(text, sizeof text, "%ld", std::lround(value));
    else std::snprintf(text, sizeof text, std::fabs(value) >= 100.0f ? "%.1f" : "%.3g", value);
    return info.unit.empty() ? std::string(text) : std::string(text) + " " + info.unit;
}

const void* CLv2Host::GetPortValue(const char* symbol, void* self, std::uint32_t* size, std::uint32_t* type) {
    auto* host = static_cast<CLv2Host*>(self);
    for (int at : host->m_params) {
        Port& p = *host->m_ports[at];
        if (p.symbol != symbol) continue;
        p.buffer[0] = p.shared.load(); // saved from here; the stream thread rewrites it each run
        *size = sizeof(float);
        *type = lv2world::MapUri(LV2_ATOM__Float);
        return &p.buffer[0];
    }
    *size = 0;
    *type = 0;
    return nullptr;
}

void CLv2Host::SetPortValue(const char* symbol, void* self, const void* value, std::uint32_t size,
                            std::uint32_t type) {
    auto* host = static_cast<CLv2Host*>(self);
    float v = 0.0f;
    if (type == lv2world::MapUri(LV2_ATOM__Float) && size == sizeof(float)) std::memcpy(&v, value, sizeof v);
    else if (type == lv2world::MapUri(LV2_ATOM__Double) && size == sizeof(double)) {
        double d = 0.0;
        std::memcpy(&d, value, sizeof d);
        v = static_cast<float>(d);
    } else if (type == lv2world::MapUri(LV2_ATOM__Int) && size == sizeof(std::int32_t)) {
        std::int32_t i = 0;
        std::memcpy(&i, value, sizeof i);
        v = static_cast<float>(i);
    } else if (type == lv2world::MapUri(LV2_ATOM__Bool) && size == sizeof(std::int32_t)) {
        std::int32_t i = 0;
        std::memcpy(&i, value, sizeof i);
        v = i ? 1.0f : 0.0f;
    } else {
        return;
    }
    for (int at : host->m_params)
        if (host->m_ports[at]->symbol == symbol) host->m_ports[at]->shared.store(v);
}

bool CLv2Host::GetState(std::vector<std::uint8_t>& state) {
    state.clear();
    if (!m_pInstance) return false;
    const std::string dir = MakeScratchPath("");
    const char* d = dir.empty() ? nullptr : dir.c_str();
    LilvState* snapshot = lilv_state_new_from_instance(m_pPlugin, m_pInstance, lv2world::Map(), d, d, d, d, GetPortValue,
                                                       this, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, m_features.data());
    if (!snapshot) return false;
    char* text = lilv_state_to_string(lv2world::World(), lv2world::Map(), lv2world::Unmap(), snapshot,
                                      "urn:tavi:state", nullptr);
    lilv_state_free(snapshot);
    if (!text) return false;
    state.assign(text, text + std::strlen(text));
    lilv_free(text);
    return true;
}

bool CLv2Host::SetState(const std::vector<std::uint8_t>& state) {
    if (!m_pInstance || state.empty()) return false;
    const std::string text(state.begin(), state.end());
    LilvState* snapshot = lilv_state_new_from_string(lv2world::World(), lv2world::Map(), text.c_str());
    if (!snapshot) return false;
    const bool mine = lilv_node_equals(lilv_state_get_plugin_uri(snapshot), lilv_plugin_get_uri(m_pPlugin));
    if (mine) RestoreState(snapshot);
    lilv_state_free(snapshot);
    return mine;
}

std::string CLv2Host::MakeScratchPath(const char* path) {
    if (m_sScratchDir.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tavi-lv2-XXXXXX";
        if (!mkdtemp(pattern.data())) return {};
        m_sScratchDir = pattern;
    }
    if (!*path) return m_sScratchDir;
    std::filesystem::path full = std::filesystem::path(m_sScratchDir) / path;
    std::error_code ec;
    std::filesystem::create_directories(full.parent_path(), ec);
    return full.string();
}

char* CLv2Host::MakePath(LV2_State_Make_Path_Handle handle, const char* path) {
    const std::string full = static_cast<CLv2Host*>(handle)->MakeScratchPath(path ? path : "");
    return full.empty() ? nullptr : strdup(full.c_str());
}

void CLv2Host::FreePath(LV2_State_Free_Path_Handle, char* path) {
    std::free(path);
}

int CLv2Host::LogVPrintf(LV2_Log_Handle handle, LV2_URID type, const char* fmt, va_list ap) {
    // Errors and warnings always; notes and traces only when tracing is asked for.
    static const bool verbose = std::getenv("TAVI_TRACE") != nullptr;
    const bool serious = type == lv2world::MapUri(LV2_LOG__Error) || type == lv2world::MapUri(LV2_LOG__Warning);
    if (!serious && !verbose) return 0;
    std::fprintf(stderr, "tavi: %s: ", static_cast<CLv2Host*>(handle)->m_sName.c_str());
    return std::vfprintf(stderr, fmt, ap);
}

int CLv2Host::LogPrintf(LV2_Log_Handle handle, LV2_URID type, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int n = LogVPrintf(handle, type, fmt, ap);
    va_end(ap);
    return n;
}
