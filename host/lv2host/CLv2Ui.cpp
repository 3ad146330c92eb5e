#include "CLv2Ui.h"

#include "CLv2Host.h"
#include "GtkToolkit.h"
#include "fault_guard.h"
#include "Lv2World.h"

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/log/log.h>
#include <lv2/parameters/parameters.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>

// Last, for its types only (Xlib's macros would break the headers above); Xlib itself is looked
// up at run time, as only UIs bring it in.
#include <X11/Xlib.h>

namespace {

using lv2world::Node;

// Properties a UI may list as required that ask nothing of an embedding host.
const char* const kUiProperties[] = {LV2_UI__noUserResize, LV2_UI__fixedSize};

// The external UI extension (kx): its UI class and the host feature it is given.
constexpr const char* kExternalUi = "http://kxstudio.sf.net/ns/lv2ext/external-ui#Widget";
constexpr const char* kExternalHost = "http://kxstudio.sf.net/ns/lv2ext/external-ui#Host";
// Asked by old UIs (Calf's) that once could not be unloaded: libraries stay loaded here anyway.
constexpr const char* kMakeResident = "http://lv2plug.in/ns/extensions/ui#makeResident";

// How many idle ticks an external UI's window is looked for after it was shown (about 3 s).
constexpr int kFindTries = 100;

bool g_offerOwnWindows = false;

const char* KindName(CLv2Ui::Kind kind) {
    switch (kind) {
    case CLv2Ui::Kind::kExternal: return "an external UI";
    case CLv2Ui::Kind::kGtk2: return "a Gtk 2 UI";
    case CLv2Ui::Kind::kGtk3: return "a Gtk 3 UI";
    default: return "an X11 UI";
    }
}

std::string PathOf(const LilvNode* fileUri) {
    if (!fileUri) return {};
    char* path = lilv_file_uri_parse(lilv_node_as_uri(fileUri), nullptr);
    std::string result = path ? path : "";
    lilv_free(path);
    return result;
}

struct UiInstantiateCall {
    const LV2UI_Descriptor* descriptor;
    const char* pluginUri;
    const char* bundle;
    LV2UI_Write_Function write;
    LV2UI_Controller controller;
    LV2UI_Widget widget;
    const LV2_Feature* const* features;
    LV2UI_Handle result;
};

void CallUiInstantiate(void* context) {
    auto* c = static_cast<UiInstantiateCall*>(context);
    c->result = c->descriptor->instantiate(c->descriptor, c->pluginUri, c->bundle, c->write, c->controller,
                                           &c->widget, c->features);
}

using XSetErrorHandlerFn = XErrorHandler (*)(XErrorHandler);

int LogXError(Display*, XErrorEvent* e) {
    static int logged = 0; // a broken editor may fail the same request on every repaint
    if (logged < 3 && ++logged)
        std::fprintf(stderr, "tavi: a plug-in editor's X request failed (error %u, request %u.%u); ignored%s\n",
                     e->error_code, e->request_code, e->minor_code, logged == 3 ? " (and any more)" : "");
    return 0;
}

// Xlib's default error handler ends the process on any X error. A plug-in editor's failed
// request (seen: an LSP UI's MIT-SHM image on Xvfb) must not end Tavi or its plug-in host
// process; Qt installs a handler of its own, which is kept.
void KeepXErrorsFromEndingTheProcess() {
    void* xlib = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (!xlib) return; // no Xlib in this process, no Xlib UI
    const auto set = reinterpret_cast<XSetErrorHandlerFn>(dlsym(xlib, "XSetErrorHandler"));
    if (set) {
        const XErrorHandler previous = set(nullptr); // installs the default, returns the one before
        const XErrorHandler fatal = set(previous);
        if (previous == fatal) set(LogXError);
    }
    dlclose(xlib);
}

// A UI that declares either as a feature (required or optional) keeps the size it asks for.
bool DeclaresFixedSize(LilvWorld* world, const LilvNode* ui) {
    bool fixed = false;
    for (const char* kind : {LV2_CORE__requiredFeature, LV2_CORE__optionalFeature})
        for (const char* feature : {LV2_UI__noUserResize, LV2_UI__fixedSize})
            fixed = fixed || lilv_world_ask(world, ui, Node(kind), Node(feature));
    return fixed;
}

bool SameBits(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

} // namespace

const std::vector<std::string>& CLv2Ui::SupportedFeatures() {
    static const std::vector<std::string> features = [] {
        std::vector<std::string> f = {LV2_URID__map,      LV2_URID__unmap,         LV2_UI__parent,
                                      LV2_UI__resize,     LV2_UI__idleInterface,   LV2_OPTIONS__options,
                                      LV2_UI__portMap,    LV2_UI__touch,           LV2_INSTANCE_ACCESS_URI,
                                      LV2_DATA_ACCESS_URI, LV2_LOG__log,       kExternalUi,
                                      kExternalHost,      kMakeResident};
        for (const char* p : kUiProperties) f.push_back(p);
        return f;
    }();
    return features;
}

void CLv2Ui::OfferOwnWindows(bool offer) {
    g_offerOwnWindows = offer;
}

void CLv2Ui::Choose(const LilvPlugin* plugin) {
    Forget();
    if (!plugin) return;
    LilvWorld* world = lv2world::World();
    LilvUIs* uis = lilv_plugin_get_uis(plugin);
    const auto& supported = SupportedFeatures();
    // Kinds in the order of preference: embedded in Tavi's editor window first.
    const std::pair<Kind, const char*> kinds[] = {
        {Kind::kX11, LV2_UI__X11UI}, {Kind::kExternal, kExternalUi}, {Kind::kGtk2, LV2_UI__GtkUI},
        {Kind::kGtk3, LV2_UI__Gtk3UI}};
    Kind unoffered = Kind::kNone;
    for (const auto& [kind, uiClass] : kinds) {
        LILV_FOREACH (uis, i, uis) {
            const LilvUI* ui = lilv_uis_get(uis, i);
            if (!lilv_ui_is_a(ui, Node(uiClass))) continue;
            const LilvNode* uri = lilv_ui_get_uri(ui);
            lilv_world_load_resource(world, uri); // the UI's own description (its required features)
            LilvNodes* required = lilv_world_find_nodes(world, uri, Node(LV2_CORE__requiredFeature), nullptr);
            bool runnable = true;
            LILV_FOREACH (nodes, k, required) {
                const std::string feature = lv2world::Text(lilv_nodes_get(required, k));
                runnable &= std::find(supported.begin(), supported.end(), feature) != supported.end();
            }
            lilv_nodes_free(required);
            const std::string binary = PathOf(lilv_ui_get_binary_uri(ui));
            // A library that is missing or does not load is chosen all the same: opening it
            // fails with the reason, which the user is shown.
            if (!runnable || binary.empty()) continue;
            if (kind != Kind::kX11 && !g_offerOwnWindows) {
                if (unoffered == Kind::kNone) unoffered = kind;
                continue;
            }
            m_kind = kind;
            m_sUiUri = lv2world::Text(uri);
            m_sBinary = binary;
            // An embedded UI is sized by the editor window; one in a window of its own sizes that.
            m_bResizable = kind == Kind::kX11 && !DeclaresFixedSize(world, uri);
            m_sBundle = PathOf(lilv_ui_get_bundle_uri(ui));
            if (!m_sBundle.empty() && m_sBundle.back() != '/') m_sBundle += '/';
            break;
        }
        if (m_kind != Kind::kNone) break;
    }
    lilv_uis_free(uis);
    if (m_kind == Kind::kNone && unoffered != Kind::kNone)
        m_sFailure = std::string("its own editor (") + KindName(unoffered) +
                     ") runs only in a plug-in host process, in a window of its own";
}

void CLv2Ui::Forget() {
    Close();
    m_sUiUri.clear();
    m_sBinary.clear();
    m_sBundle.clear();
    m_sFailure.clear();
    m_sTitle.clear();
    m_kind = Kind::kNone;
    m_bBroken = false;
    m_bResizable = false;
}

bool CLv2Ui::Refuse(const std::string& reason) {
    std::fprintf(stderr, "tavi: %s: %s\n", m_host.m_sName.c_str(), reason.c_str());
    m_sFailure = reason;
    return false;
}

void CLv2Ui::SetTitle(const std::string& title) {
    m_sTitle = title;
    m_own.SetTitle(title);
}

bool CLv2Ui::Open(unsigned long parent) {
    Close();
    if (!Available() || !m_host.m_pInstance) return false;
    m_sFailure.clear();
    if (m_kind == Kind::kGtk2 || m_kind == Kind::kGtk3) {
        // Gtk first: the UI's library needs it to load.
        std::string why;
        m_pGtk = GtkToolkit::Open(m_kind == Kind::kGtk2 ? 2 : 3, why);
        if (!m_pGtk) return Refuse("its editor cannot run: " + why);
    }
    dlerror();
    m_hLibrary = dlopen(m_sBinary.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!m_hLibrary) {
        const char* error = dlerror();
        return Refuse(std::string("cannot open its editor: ") + (error ? error : m_sBinary.c_str()));
    }
    const auto entry = reinterpret_cast<LV2UI_DescriptorFunction>(dlsym(m_hLibrary, "lv2ui_descriptor"));
    for (std::uint32_t i = 0; entry && !m_pDescriptor; ++i) {
        const LV2UI_Descriptor* d = entry(i);
        if (!d) break;
        if (d->URI && m_sUiUri == d->URI) m_pDescriptor = d;
    }
    if (!m_pDescriptor) {
        Close();
        return Refuse("its editor library has no UI " + m_sUiUri);
    }

    const LV2_URID floatType = lv2world::MapUri(LV2_ATOM__Float);
    m_fRate = static_cast<float>(m_host.m_fSampleRate);
    m_options = {
        {LV2_OPTIONS_INSTANCE, 0, lv2world::MapUri(LV2_PARAMETERS__sampleRate), sizeof(float), floatType, &m_fRate},
        {LV2_OPTIONS_INSTANCE, 0, lv2world::MapUri(LV2_UI__updateRate), sizeof(float), floatType, &m_fUpdateRate},
        {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr},
    };
    m_resize = {this, Resize};
    m_portMap = {this, PortIndex};
    m_touch = {this, Touch};
    m_dataAccess = {m_host.m_process.descriptor->extension_data};
    if (m_sTitle.empty()) m_sTitle = m_host.m_sName;
    m_sHumanId = m_sTitle;
    m_externalHost = {ExternalClosed, m_sHumanId.c_str()};
    m_featureStore = {
        {LV2_URID__map, lv2world::Map()},
        {LV2_URID__unmap, lv2world::Unmap()},
        {LV2_UI__idleInterface, nullptr},
        {LV2_OPTIONS__options, m_options.data()},
        {LV2_UI__portMap, &m_portMap},
        {LV2_UI__touch, &m_touch},
        // The UI and the plug-in share this process, in Tavi and in a plug-in host process.
        {LV2_INSTANCE_ACCESS_URI, m_host.m_process.handle},
        {LV2_DATA_ACCESS_URI, &m_dataAccess},
        {LV2_LOG__log, &m_host.m_log},
        {kMakeResident, nullptr},
    };
    if (m_kind == Kind::kX11) {
        m_featureStore.push_back({LV2_UI__parent, reinterpret_cast<void*>(static_cast<std::uintptr_t>(parent))});
        m_featureStore.push_back({LV2_UI__resize, &m_resize});
    } else if (m_kind == Kind::kExternal) {
        m_featureStore.push_back({kExternalHost, &m_externalHost});
    }
    m_features.clear();
    for (const auto& f : m_featureStore) m_features.push_back(&f);
    m_features.push_back(nullptr);

    m_nWidth = m_nHeight = m_nWatchedW = m_nWatchedH = 0;
    m_bIdleEnded = m_bClosedByUi = false;
    m_sent.assign(m_host.m_process.ports.all.size(), std::nanf(""));
    m_host.m_process.toUi.Clear(); // reader's side: what the plug-in said before the UI was there
    m_host.m_process.uiListening.store(true);

    UiInstantiateCall call{m_pDescriptor, m_host.m_sUri.c_str(), m_sBundle.c_str(), Write, this, nullptr,
                           m_features.data(), nullptr};
    KeepXErrorsFromEndingTheProcess();
    if (m_kind == Kind::kExternal) m_own.NoteExisting();
    const bool survived = faultguard::Run(CallUiInstantiate, &call);
    if (!survived || !call.result || (m_kind != Kind::kX11 && !call.widget)) {
        if (survived && call.result && m_pDescriptor->cleanup) m_pDescriptor->cleanup(call.result);
        m_host.m_process.uiListening.store(false);
        m_pDescriptor = nullptr;
        if (survived) {
            dlclose(m_hLibrary);
        } else {
            // Code that faulted halfway may have left threads or handlers behind in its library:
            // it stays loaded, and the editor is not offered again.
            m_bBroken = true;
        }
        m_hLibrary = nullptr;
        return Refuse(std::string("its editor ") + (!survived       ? "crashed while opening"
                                                    : !call.result ? "refused to open"
                                                                   : "gave no window to show"));
    }
    m_hUi = call.result;
    m_pIdle = static_cast<const LV2UI_Idle_Interface*>(
        m_pDescriptor->extension_data ? m_pDescriptor->extension_data(LV2_UI__idleInterface) : nullptr);
    m_pResize = static_cast<const LV2UI_Resize*>(
        m_pDescriptor->extension_data ? m_pDescriptor->extension_data(LV2_UI__resize) : nullptr);
    m_owner = parent;
    if (m_kind == Kind::kX11) {
        m_window = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(call.widget));
        if (m_window) m_watch.Watch(m_window);
    } else if (!ShowOwnWindow(parent, call.widget)) {
        Close();
        return Refuse("its editor's window could not be made");
    }
    SendPortValues();
    return true;
}

bool CLv2Ui::ShowOwnWindow(unsigned long owner, void* widget) {
    if (m_kind == Kind::kExternal) {
        m_pExternal = static_cast<ExternalWidget*>(widget);
        if (m_pExternal->show) m_pExternal->show(m_pExternal);
        // Its window is its own making: looked for now and on the next idle ticks.
        m_nFindTries = kFindTries;
        if (m_own.Attach(0, static_cast<std::uint32_t>(owner), m_sTitle)) m_nFindTries = 0;
        return true;
    }
    m_gtkWindow = m_pGtk->ShowInWindow(widget, m_sTitle);
    if (!m_gtkWindow) return false;
    m_pGtk->Iterate(); // mapped, with its size
    m_own.Attach(m_pGtk->XWindow(m_gtkWindow), static_cast<std::uint32_t>(owner), m_sTitle);
    return true;
}

void CLv2Ui::Close() {
    m_host.m_process.uiListening.store(false);
    if (m_pExternal && m_pExternal->hide && !m_bClosedByUi) m_pExternal->hide(m_pExternal);
    if (m_hUi && m_pDescriptor->cleanup) m_pDescriptor->cleanup(m_hUi);
    m_hUi = nullptr;
    m_pDescriptor = nullptr;
    m_pIdle = nullptr;
    m_pResize = nullptr;
    m_pExternal = nullptr;
    if (m_gtkWindow) m_pGtk->Destroy(m_gtkWindow); // with whatever the UI left in it
    m_gtkWindow = nullptr;
    m_own.Release();
    m_watch.Stop();
    m_window = 0;
    m_bClosedByUi = false;
    // After the UI's cleanup: its code must still be there to run it.
    if (m_hLibrary) dlclose(m_hLibrary);
    m_hLibrary = nullptr;
}

void CLv2Ui::ExternalClosed(LV2UI_Controller controller) {
    static_cast<CLv2Ui*>(controller)->m_bClosedByUi = true;
}

bool CLv2Ui::Size(int& width, int& height) {
    if (!m_hUi || m_kind != Kind::kX11) return false; // a window of its own sizes itself
    int w = 0, h = 0;
    // Whichever changed last wins: a size the UI asked for, or its window's own size.
    if (m_watch.Size(w, h) && (w != m_nWatchedW || h != m_nWatchedH)) {
        m_nWatchedW = m_nWidth = w;
        m_nWatchedH = m_nHeight = h;
    }
    if (m_nWidth <= 0 || m_nHeight <= 0) return false;
    width = m_nWidth;
    height = m_nHeight;
    return true;
}

bool CLv2Ui::ResizeTo(int width, int height) {
    if (!m_hUi || !m_bResizable || width <= 0 || height <= 0) return false;
    // What the window did before is taken in first, so that it does not count as newer.
    int w = 0, h = 0;
    Size(w, h);
    m_watch.Resize(width, height);
    // The handle the interface takes is the UI instance's own (the UI's, not this host's).
    if (m_pResize && m_pResize->ui_resize) m_pResize->ui_resize(m_hUi, width, height);
    m_nWidth = width;
    m_nHeight = height;
    return true;
}

void CLv2Ui::SendPortValues() {
    if (!m_pDescriptor->port_event) return;
    for (std::size_t i = 0; i < m_host.m_process.ports.all.size(); ++i) {
        const auto& port = *m_host.m_process.ports.all[i];
        if (port.kind != lv2ports::PortKind::ControlIn && port.kind != lv2ports::PortKind::ControlOut) continue;
        const float value = port.shared.load(std::memory_order_relaxed);
        if (SameBits(value, m_sent[i])) continue;
        m_sent[i] = value;
        m_pDescriptor->port_event(m_hUi, static_cast<std::uint32_t>(i), sizeof value, 0, &value);
    }
}

void CLv2Ui::Idle() {
    if (!m_hUi) return;
    SendPortValues();
    std::uint32_t port = 0;
    while (m_host.m_process.TakeUiEvent(port, m_event)) {
        if (m_pDescriptor->port_event)
            m_pDescriptor->port_event(m_hUi, port, static_cast<std::uint32_t>(m_event.size()),
                                      lv2world::MapUri(LV2_ATOM__eventTransfer), m_event.data());
    }
    if (m_pIdle && !m_bIdleEnded && m_pIdle->idle(m_hUi) != 0) {
        // The UI asked to be closed; an embedded one stays on screen until its window goes.
        m_bIdleEnded = true;
        if (m_kind != Kind::kX11) m_bClosedByUi = true;
    }
    if (m_pExternal && !m_bClosedByUi) {
        m_pExternal->run(m_pExternal);
        if (m_nFindTries > 0 && m_own.Attach(0, static_cast<std::uint32_t>(m_owner), m_sTitle)) m_nFindTries = 0;
        else if (m_nFindTries > 0) --m_nFindTries;
    }
    if (m_gtkWindow) {
        m_pGtk->Iterate();
        if (GtkToolkit::CloseAsked(m_gtkWindow)) m_bClosedByUi = true;
    }
}

void CLv2Ui::Write(LV2UI_Controller controller, std::uint32_t port, std::uint32_t size, std::uint32_t protocol,
                   const void* buffer) {
    auto* self = static_cast<CLv2Ui*>(controller);
    CLv2Host& host = self->m_host;
    if (!buffer || port >= host.m_process.ports.all.size()) return;
    auto& p = *host.m_process.ports.all[port];
    if (protocol == 0 && size == sizeof(float) && p.kind == lv2ports::PortKind::ControlIn) {
        float value = 0.0f;
        std::memcpy(&value, buffer, sizeof value);
        if (!std::isfinite(value)) return;
        p.shared.store(value, std::memory_order_relaxed);
        self->m_sent[port] = value; // the UI knows it already
    } else if (protocol == lv2world::MapUri(LV2_ATOM__eventTransfer) && p.kind == lv2ports::PortKind::AtomIn &&
               size >= sizeof(LV2_Atom)) {
        const auto* atom = static_cast<const LV2_Atom*>(buffer);
        if (sizeof(LV2_Atom) + atom->size <= size) host.m_process.PostPluginEvent(port, atom);
    }
}

int CLv2Ui::Resize(LV2UI_Feature_Handle handle, int width, int height) {
    auto* self = static_cast<CLv2Ui*>(handle);
    if (width <= 0 || height <= 0) return 1;
    self->m_nWidth = width;
    self->m_nHeight = height;
    return 0;
}

std::uint32_t CLv2Ui::PortIndex(LV2UI_Feature_Handle handle, const char* symbol) {
    const auto& ports = static_cast<CLv2Ui*>(handle)->m_host.m_process.ports.all;
    for (std::size_t i = 0; symbol && i < ports.size(); ++i)
        if (ports[i]->symbol == symbol) return static_cast<std::uint32_t>(i);
    return LV2UI_INVALID_PORT_INDEX;
}
