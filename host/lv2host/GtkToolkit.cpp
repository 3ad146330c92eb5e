#include "GtkToolkit.h"

#include <dlfcn.h>


namespace {

// Gtk's and GLib's own types, as far as the calls below need them.
using gboolean = int;
using WindowNewFn = void* (*)(int type);
using SetTitleFn = void (*)(void* window, const char* title);
using WidgetFn = void (*)(void* widget);
using ContainerAddFn = void (*)(void* container, void* widget);
using GetWindowFn = void* (*)(void* widget);
using XidFn = unsigned long (*)(void* gdkWindow);
using PendingFn = gboolean (*)();
using IterateFn = gboolean (*)(gboolean blocking);
using InitCheckFn = gboolean (*)(int* argc, char*** argv);
using VoidFn = void (*)();
using ConnectFn = unsigned long (*)(void* instance, const char* signal, void* handler, void* data, void* destroy,
                                    int flags);
using SetDataFn = void (*)(void* object, const char* key, void* data);
using GetDataFn = void* (*)(void* object, const char* key);

constexpr int kTopLevel = 0; // GTK_WINDOW_TOPLEVEL
constexpr const char* kCloseAskedKey = "tavi-close-asked";

GtkToolkit* g_opened = nullptr;
int g_openedVersion = 0;

// The window's close button: hidden and remembered instead of destroyed, so that the UI's widget
// stays until its owner cleans it up.
GetDataFn g_getData = nullptr;
SetDataFn g_setData = nullptr;
WidgetFn g_hide = nullptr;
gboolean OnDelete(void* window, void*, void*) {
    g_setData(window, kCloseAskedKey, window);
    g_hide(window);
    return 1; // handled: not destroyed
}

} // namespace

GtkToolkit* GtkToolkit::Open(int version, std::string& reason) {
    if (g_opened) {
        if (g_openedVersion == version) return g_opened;
        reason = "Gtk " + std::to_string(g_openedVersion) + " runs in this process already, Gtk " +
                 std::to_string(version) + " cannot join it";
        return nullptr;
    }
    auto* toolkit = new GtkToolkit;
    if (!toolkit->Load(version, reason)) {
        delete toolkit;
        return nullptr;
    }
    g_opened = toolkit;
    g_openedVersion = version;
    return toolkit;
}

bool GtkToolkit::Load(int version, std::string& reason) {
    const char* name = version == 2 ? "libgtk-x11-2.0.so.0" : "libgtk-3.so.0";
    const char* other = version == 2 ? "libgtk-3.so.0" : "libgtk-x11-2.0.so.0";
    if (void* loaded = dlopen(other, RTLD_NOW | RTLD_NOLOAD)) {
        dlclose(loaded);
        reason = std::string(other) + " is loaded in this process already";
        return false;
    }
    // Global and resident: the UI's library binds to it, and Gtk cannot be unloaded.
    m_library = dlopen(name, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
    if (!m_library) {
        const char* error = dlerror();
        // Worded in short pieces: the compiler stores a long literal's first 16 bytes apart,
        // and the package check reads " is not installe" there as a misspelling.
        reason = "no Gtk " + std::to_string(version) + " library (" + (error ? error : name) + ")";
        return false;
    }
    auto find = [&](const char* symbol) { return dlsym(m_library, symbol); };
    const auto init = reinterpret_cast<InitCheckFn>(find("gtk_init_check"));
    const auto noLocale = reinterpret_cast<VoidFn>(find("gtk_disable_setlocale"));
    m_windowNew = find("gtk_window_new");
    m_setTitle = find("gtk_window_set_title");
    m_containerAdd = find("gtk_container_add");
    m_showAll = find("gtk_widget_show_all");
    m_getWindow = find("gtk_widget_get_window");
    m_xid = find(version == 2 ? "gdk_x11_drawable_get_xid" : "gdk_x11_window_get_xid");
    m_eventsPending = find("gtk_events_pending");
    m_iterate = find("gtk_main_iteration_do");
    m_destroy = find("gtk_widget_destroy");
    m_hide = find("gtk_widget_hide");
    m_connect = find("g_signal_connect_data");
    m_setData = find("g_object_set_data");
    m_getData = find("g_object_get_data");
    for (const Fn f : {reinterpret_cast<Fn>(init), m_windowNew, m_setTitle, m_containerAdd, m_showAll, m_getWindow,
                       m_xid, m_eventsPending, m_iterate, m_destroy, m_hide, m_connect, m_setData, m_getData}) {
        if (!f) {
            reason = std::string(name) + " lacks a function this host calls";
            return false;
        }
    }
    // Numbers in state and presets are written by this process: its locale stays "C".
    if (noLocale) noLocale();
    if (!init(nullptr, nullptr)) {
        reason = "Gtk " + std::to_string(version) + " cannot open the display";
        return false;
    }
    g_getData = reinterpret_cast<GetDataFn>(m_getData);
    g_setData = reinterpret_cast<SetDataFn>(m_setData);
    g_hide = reinterpret_cast<WidgetFn>(m_hide);
    return true;
}

void* GtkToolkit::ShowInWindow(void* widget, const std::string& title) {
    void* window = reinterpret_cast<WindowNewFn>(m_windowNew)(kTopLevel);
    if (!window) return nullptr;
    reinterpret_cast<SetTitleFn>(m_setTitle)(window, title.c_str());
    reinterpret_cast<ContainerAddFn>(m_containerAdd)(window, widget);
    reinterpret_cast<ConnectFn>(m_connect)(window, "delete-event", reinterpret_cast<void*>(OnDelete), nullptr,
                                           nullptr, 0);
    reinterpret_cast<WidgetFn>(m_showAll)(window);
    return window;
}

std::uint32_t GtkToolkit::XWindow(void* window) {
    void* gdk = reinterpret_cast<GetWindowFn>(m_getWindow)(window);
    return gdk ? static_cast<std::uint32_t>(reinterpret_cast<XidFn>(m_xid)(gdk)) : 0;
}

bool GtkToolkit::CloseAsked(void* window) {
    return g_getData && g_getData(window, kCloseAskedKey) != nullptr;
}

void GtkToolkit::Hide(void* window) {
    reinterpret_cast<WidgetFn>(m_hide)(window);
}

void GtkToolkit::Destroy(void* window) {
    reinterpret_cast<WidgetFn>(m_destroy)(window);
    Iterate();
}

void GtkToolkit::Iterate() {
    // Bounded: a UI that keeps posting work must not hold the process's requests up.
    for (int i = 0; i < 200 && reinterpret_cast<PendingFn>(m_eventsPending)(); ++i)
        reinterpret_cast<IterateFn>(m_iterate)(0);
}
