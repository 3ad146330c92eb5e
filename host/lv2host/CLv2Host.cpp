/*
 * Hosts one LV2 plug-in through lilv behind the effect-host interface. Load resolves a URI or
 * bundle folder, refuses plug-ins that need unsupported features, reads the ports, builds the
 * feature lists, instantiates and activates under the fault guard, then loads presets and chooses
 * a UI. Unload undoes all of it and is called first by Load and by the destructor. Parameters are
 * the control input ports, shared with the stream thread through each port's atomic value, which
 * presets, state restore and SetParameter all write.
 */
#include "CLv2Host.h"

#include "Lv2World.h"
#include "fault_guard.h"
#include "lv2_ports.h"
#include "lv2_state_files.h"
#include "places.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/parameters/parameters.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>

namespace {

using lv2world::Node;

// Features a plug-in may list as required that need nothing from the host beyond what it
// does anyway (separate in/out buffers, real-time-safe calls).
const char* const kPropertiesHonoured[] = {
    LV2_CORE__isLive,
    LV2_CORE__hardRTCapable,
    LV2_CORE__inPlaceBroken,
    LV2_STATE__threadSafeRestore,
};

// Carries the arguments in and the instance out, since faultguard::Run passes only one context
// pointer to the function it runs.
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

// A plug-in's library stays in the process once instantiated, as an editor's does: unloading it
// takes along the libraries it brought (x42's fftw), and the heap they never free stayed behind
// on every load and unload, 0.2 MB a cycle for x42's autotune.
void KeepLoaded(const LilvPlugin* plugin) {
    const LilvNode* library = lilv_plugin_get_library_uri(plugin);
    char* path = library ? lilv_file_uri_parse(lilv_node_as_uri(library), nullptr) : nullptr;
    if (!path) return;
    // RTLD_NOLOAD returns a handle only if the library is already loaded, so nothing new is
    // loaded; RTLD_NODELETE pins it, and dlclose drops just the extra reference this call took.
    if (void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE)) dlclose(handle);
    lilv_free(path);
}

void CallActivate(void* context) {
    lilv_instance_activate(static_cast<LilvInstance*>(context));
}

} // namespace

// The log handle is this host, which LogVPrintf uses to prefix messages with m_sName.
CLv2Host::CLv2Host() {
    m_log.handle = this;
    m_log.printf = LogPrintf;
    m_log.vprintf = LogVPrintf;
    m_process.worker = &m_worker;
}

CLv2Host::~CLv2Host() {
    Unload();
}

// Returns false so callers can record the reason and fail in one return; the reason outlives
// Unload, which never clears m_sLoadFailure.
bool CLv2Host::Fail(const std::string& reason) {
    m_sLoadFailure = reason;
    return false;
}

const std::vector<std::string>& CLv2Host::SupportedFeatures() {
    // Built once, on first call; Refusal checks a plug-in's required features against this list,
    // so it holds what BuildFeatures provides plus the honoured properties.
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
    return lv2ports::Refusal(plugin, SupportedFeatures());
}

std::vector<std::pair<std::string, std::string>> CLv2Host::Presets(const LilvPlugin* plugin) {
    return Lv2State::Presets(plugin);
}

void CLv2Host::BuildFeatures() {
    const auto option = [](LV2_URID key, std::uint32_t size, LV2_URID type, const void* value) {
        return LV2_Options_Option{LV2_OPTIONS_INSTANCE, 0, key, size, type, value};
    };
    const LV2_URID intType = lv2world::MapUri(LV2_ATOM__Int);
    // The options point at this float and at the block-size members, so those members must stay in
    // place while the instance lives.
    m_fRateOption = static_cast<float>(m_fSampleRate);
    m_process.sequence = lv2world::MapUri(LV2_ATOM__Sequence);
    m_process.chunk = lv2world::MapUri(LV2_ATOM__Chunk);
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
        {LV2_STATE__loadDefaultState, nullptr},
    };
    // Anything m_state adds goes into both lists, since the copy for restore comes after it.
    m_state.AddFeatures(m_featureStore);
    m_restoreFeatureStore = m_featureStore;
    // Only the worker schedule differs: work scheduled during state restore goes through the
    // restore schedule.
    m_featureStore.push_back({LV2_WORKER__schedule, m_worker.Schedule()});
    m_restoreFeatureStore.push_back({LV2_WORKER__schedule, m_worker.RestoreSchedule()});
    // Builds the null-terminated pointer arrays LV2 expects; the pointers address vector elements,
    // so neither store may grow after this or they would dangle.
    const auto pointers = [](const std::vector<LV2_Feature>& store, std::vector<const LV2_Feature*>& list) {
        list.clear();
        for (const auto& f : store) list.push_back(&f);
        list.push_back(nullptr);
    };
    pointers(m_featureStore, m_features);
    pointers(m_restoreFeatureStore, m_restoreFeatures);
}

// Accepts a location that SplitBundleLocation splits into a URI and a bundle to load, a bundle
// folder holding exactly one plug-in, or a plain URI; uri ends as the one looked up.
const LilvPlugin* CLv2Host::Find(const char* location, std::string& uri) {
    uri = location;
    std::string bundle;
    std::error_code ec;
    if (lv2world::SplitBundleLocation(location, uri, bundle)) {
        // The comma operator discards Fail's false and returns null, keeping the reason in
        // m_sLoadFailure.
        if (!lv2world::LoadBundle(bundle)) return Fail(bundle + " is not an LV2 bundle (no manifest.ttl)"), nullptr;
    } else if (std::filesystem::is_directory(location, ec)) {
        const std::vector<std::string> uris = lv2world::PluginsInBundle(location);
        if (uris.empty()) return Fail(uri + " holds no LV2 plug-in"), nullptr;
        if (uris.size() > 1)
            return Fail(uri + " holds " + std::to_string(uris.size()) + " LV2 plug-ins; name one by its URI, e.g. " +
                        uris.front()),
                   nullptr;
        uri = uris.front();
    }
    const LilvPlugin* plugin = lv2world::FindPlugin(uri);
    if (!plugin) {
        // A bundle in Tavi's plug-in folders is named by its URI too (the dialog lists those
        // folders' bundles; a plug-in host process has not seen them yet).
        for (const std::string& folder : places::Current().pluginFolders) lv2world::AddPluginFolder(folder);
        plugin = lv2world::FindPlugin(uri);
    }
    if (!plugin) Fail("no LV2 plug-in " + uri + " is installed");
    return plugin;
}

bool CLv2Host::Load(const char* location) {
    // Unloading first lets a second Load start clean; the fault, silence and non-finite counters
    // restart with each plug-in.
    Unload();
    m_sLoadFailure.clear();
    m_process.faults = 0;
    m_process.silenced = 0;
    m_process.nonFinite = 0;
    if (!location || !*location) return Fail("no plug-in given");
    std::string uri;
    const LilvPlugin* plugin = Find(location, uri);
    if (!plugin) return false;
    LilvNode* name = lilv_plugin_get_name(plugin);
    const std::string display = name ? lv2world::Text(name) : uri;
    lilv_node_free(name);
    const std::string refusal = Refusal(plugin);
    if (!refusal.empty()) return Fail(display + " " + refusal);

    m_pPlugin = plugin;
    m_sUri = uri;
    m_sName = display;
    // Read gets kMaxRunFrames and kAtomCapacity, the same values the maximum block length and
    // sequence size options announce.
    m_process.ports = lv2ports::Read(plugin, kMaxRunFrames, kAtomCapacity);
    // inputs holds pointers into the audio input ports' buffers, valid until Unload resets ports
    // and clears inputs together.
    for (int at : m_process.ports.audioIn) m_process.inputs.push_back(m_process.ports.all[at]->buffer.data());
    BuildFeatures();
    if (!Instantiate(plugin)) return false;

    // Read before the defaults are restored, because RestoreState uses it to decide whether to
    // pause processing.
    m_bThreadSafeRestore = lilv_plugin_has_feature(plugin, Node(LV2_STATE__threadSafeRestore));
    // Defaults go in before activation, so the activated plug-in starts from them.
    RestoreDefaults();
    if (!faultguard::Run(CallActivate, m_pInstance)) {
        Unload();
        return Fail(display + " crashed while activating");
    }
    m_presets = Presets(plugin);
    m_ui.Choose(plugin);
    return true;
}

bool CLv2Host::Instantiate(const LilvPlugin* plugin) {
    InstantiateCall call{plugin, m_fSampleRate, m_features.data(), nullptr};
    const bool survived = faultguard::Run(CallInstantiate, &call);
    if (!survived || !call.result) {
        // The message is built before Unload, which clears m_sName.
        const std::string why = m_sName + (survived ? " refused to instantiate" : " crashed while instantiating");
        Unload();
        return Fail(why);
    }
    m_pInstance = call.result;
    KeepLoaded(plugin);
    m_process.descriptor = lilv_instance_get_descriptor(m_pInstance);
    m_process.handle = lilv_instance_get_handle(m_pInstance);
    // The extension data is null for a plug-in without a worker interface.
    m_worker.Start(static_cast<const LV2_Worker_Interface*>(
                       lilv_instance_get_extension_data(m_pInstance, LV2_WORKER__interface)),
                   m_process.handle);
    ConnectPorts();
    return true;
}

// The port index is the position in ports.all; audio and control ports get their float buffer,
// atom ports their atom storage, and a port with neither is connected to null.
void CLv2Host::ConnectPorts() {
    for (std::size_t i = 0; i < m_process.ports.all.size(); ++i) {
        lv2ports::Port& p = *m_process.ports.all[i];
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
    m_state.RemoveScratch(); // before a quit is answered: the process may be killed right after
    m_worker.Stop();
    m_pInstance = nullptr;
    m_process.descriptor = nullptr;
    m_process.handle = nullptr;
    m_process.blockSize = 0;
    // Resetting ports frees the buffers the instance and inputs pointed into, so it comes after
    // the instance is freed and goes with clearing inputs.
    m_process.ports = {};
    m_process.inputs.clear();
    m_pPlugin = nullptr;
    m_presets.clear();
    m_sUri.clear();
    m_sName.clear();
}

void CLv2Host::Setup(std::uint32_t sampleRate, std::int32_t blockSize) {
    faultguard::PrepareThread(); // Setup runs on the stream thread before its first Process
    // Cleared first so every early return leaves blockSize 0, the pass-through case.
    m_process.blockSize = 0;
    if (!m_pInstance) return;
    // The plug-in was instantiated at the stream's rate; a different one cannot be honoured
    // without instantiating again, which is not done on the stream thread: pass through.
    if (sampleRate != static_cast<std::uint32_t>(m_fSampleRate)) return;
    // Blocks of 1 to kMaxBlockSize frames are processed; 0, negative or larger sizes pass through.
    if (blockSize < 1 || blockSize > kMaxBlockSize) return;
    m_process.blockSize = blockSize;
}

int CLv2Host::LatencyFrames() const {
    const auto& ports = m_process.ports;
    // An index outside ports.all, such as a negative one, means no latency port: 0 frames.
    if (ports.latency < 0 || ports.latency >= static_cast<int>(ports.all.size())) return 0;
    const float frames = ports.all[ports.latency]->shared.load(std::memory_order_relaxed);
    // The value last stored is rounded: 63.6 gives 64; NaN, infinity, zero or a negative value
    // give 0.
    return std::isfinite(frames) && frames > 0.0f ? static_cast<int>(std::lround(frames)) : 0;
}

std::string CLv2Host::ProgramName(int index) {
    return index >= 0 && index < Programs() ? m_presets[index].first : std::string();
}

std::int32_t CLv2Host::SetProgram(std::int32_t index) {
    if (!m_pInstance || index < 0 || index >= Programs()) return -1;
    // A preset with an empty URI stands for the defaults; others load by URI, and a URI lilv
    // cannot load returns -1 with nothing changed.
    if (m_presets[index].second.empty()) {
        RestoreDefaults();
        return index;
    }
    LilvState* state = Lv2State::FromWorld(m_presets[index].second);
    if (!state) return -1;
    RestoreState(state);
    lilv_state_free(state);
    return index;
}

void CLv2Host::RestoreDefaults() {
    for (const auto& p : m_process.ports.all)
        if (p->kind == lv2ports::PortKind::ControlIn) p->shared.store(p->defaultValue, std::memory_order_relaxed);
    // Only for plug-ins declaring loadDefaultState: their default state, found under the plug-in's
    // own URI, may override the port defaults set above.
    if (lilv_plugin_has_feature(m_pPlugin, Node(LV2_STATE__loadDefaultState))) {
        if (LilvState* state = Lv2State::FromWorld(lilv_plugin_get_uri(m_pPlugin))) {
            RestoreState(state);
            lilv_state_free(state);
        }
    }
}

void CLv2Host::RestoreState(const LilvState* state) {
    // Without threadSafeRestore the stream thread is paused around the restore; the restore
    // feature list carries the worker's restore schedule, and SetPortValue writes the port values.
    const bool pause = !m_bThreadSafeRestore;
    if (pause) m_process.Pause();
    lilv_state_restore(state, m_pInstance, SetPortValue, this, 0, m_restoreFeatures.data());
    if (pause) m_process.Resume();
}

int CLv2Host::ParamPort(int index) const {
    return index >= 0 && index < ParameterCount() ? m_process.ports.params[index] : -1;
}

EffectParameterInfo CLv2Host::ParameterInfo(int index) {
    const int at = ParamPort(index);
    return at < 0 ? EffectParameterInfo{} : lv2ports::Describe(m_pPlugin, at, m_fSampleRate);
}

float CLv2Host::GetParameter(int index) {
    const int at = ParamPort(index);
    return at < 0 ? 0.0f : m_process.ports.all[at]->shared.load(std::memory_order_relaxed);
}

void CLv2Host::SetParameter(int index, float value) {
    const int at = ParamPort(index);
    if (at < 0 || !std::isfinite(value)) return;
    m_process.ports.all[at]->shared.store(value, std::memory_order_relaxed);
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
    // Integers print rounded; others with one decimal from 100 up, else three significant digits:
    // 1234.56 shows 1234.6, 12.345 shows 12.3, 0.5 shows 0.5; the unit follows after a space.
    if (info.integer) std::snprintf(text, sizeof text, "%ld", std::lround(value));
    else std::snprintf(text, sizeof text, std::fabs(value) >= 100.0f ? "%.1f" : "%.3g", value);
    return info.unit.empty() ? std::string(text) : std::string(text) + " " + info.unit;
}

const void* CLv2Host::GetPortValue(const char* symbol, void* self, std::uint32_t* size, std::uint32_t* type) {
    auto* host = static_cast<CLv2Host*>(self);
    // Only parameter ports are saved; an unknown symbol gives null with size and type 0.
    for (int at : host->m_process.ports.params) {
        lv2ports::Port& p = *host->m_process.ports.all[at];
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
    // Float, Double, Int and Bool of their exact sizes are taken: Int 3 gives 3.0, any nonzero
    // Bool 1.0, a Double is narrowed; any other type or size leaves the ports unchanged.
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
    // Only control inputs that are parameters are written, through the same atomic the stream
    // thread reads.
    for (int at : host->m_process.ports.params)
        if (host->m_process.ports.all[at]->symbol == symbol) host->m_process.ports.all[at]->shared.store(v);
}

bool CLv2Host::GetState(std::vector<std::uint8_t>& state) {
    state.clear();
    // Save writes the Turtle into state, using GetPortValue for port values and the instantiation
    // features.
    if (!m_pInstance || !m_state.Save(m_pPlugin, m_pInstance, GetPortValue, this, m_features.data(), state))
        return false;
    // The files the plug-in saved go with the state: its scratch folder is gone at unload.
    std::vector<lv2state::File> files;
    // Each failure from here clears state, so the caller never gets a partial result.
    if (!lv2state::Collect(m_state.Folder(), files)) {
        state.clear();
        return false;
    }
    m_state.MarkFolder(state);
    // Only what the state names: the folder also holds the files of states restored before.
    std::erase_if(files, [&](const lv2state::File& file) { return !Lv2State::Names(state, file.name); });
    if (files.empty()) return true;
    std::vector<std::uint8_t> blob;
    if (!lv2state::Pack(state, files, blob)) {
        state.clear();
        return false;
    }
    // state becomes the packed blob holding the Turtle and its files.
    state.swap(blob);
    return true;
}

bool CLv2Host::SetState(const std::vector<std::uint8_t>& state) {
    if (!m_pInstance) return false;
    LilvState* snapshot = nullptr;
    if (lv2state::HasFiles(state)) {
        // The files go back into a folder of their own, and the state's paths point there.
        std::vector<std::uint8_t> turtle;
        std::vector<lv2state::File> files;
        if (!lv2state::Unpack(state, turtle, files)) return false;
        const std::string dir = m_state.NewFolder();
        if (dir.empty() || !lv2state::Write(dir, files)) return false;
        snapshot = Lv2State::FromText(turtle, dir);
    } else {
        snapshot = Lv2State::FromText(state);
    }
    if (!snapshot) return false;
    // A state saved for another plug-in is freed unrestored and reported as a failure.
    const bool mine = lilv_node_equals(lilv_state_get_plugin_uri(snapshot), lilv_plugin_get_uri(m_pPlugin));
    if (mine) RestoreState(snapshot);
    lilv_state_free(snapshot);
    return mine;
}

int CLv2Host::LogVPrintf(LV2_Log_Handle handle, LV2_URID type, const char* fmt, va_list ap) {
    // Errors and warnings always; notes and traces only when tracing is asked for.
    static const bool verbose = std::getenv("TAVI_TRACE") != nullptr;
    // verbose is decided once, at the first call: TAVI_TRACE set to any value, even 0 or empty,
    // counts, unlike the threshold TraceLevelFromEnvironment parses.
    const bool serious = type == lv2world::MapUri(LV2_LOG__Error) || type == lv2world::MapUri(LV2_LOG__Warning);
    if (!serious && !verbose) return 0;
    std::fprintf(stderr, "tavi: %s: ", static_cast<CLv2Host*>(handle)->m_sName.c_str());
    // The count returned covers the message only, not the prefix; suppressed messages return 0.
    return std::vfprintf(stderr, fmt, ap);
}

int CLv2Host::LogPrintf(LV2_Log_Handle handle, LV2_URID type, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int n = LogVPrintf(handle, type, fmt, ap);
    va_end(ap);
    return n;
}
