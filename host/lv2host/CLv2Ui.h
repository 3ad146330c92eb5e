// A plug-in's own user interface. An X11 UI (ui:X11UI) is embedded in a window of the caller's:
// the UI library is opened directly (the UI and Tavi's window are both X11, so no toolkit
// wrapper is needed), given ui:parent, ui:resize, the URID map, options, instance and data
// access, and driven by its idle interface. Where a process may run a UI's own loop (a plug-in
// host process, never Tavi's Qt process), a UI without an X11 one gets a window of its own:
// an external UI (kx:Widget) shows, runs and hides itself; a Gtk 2 or Gtk 3 UI goes into a Gtk
// window (GtkToolkit). Either window is kept transient for and beside the caller's window
// (X11OwnWindow). Port values go both ways: the UI's writes to control inputs
// reach the plug-in as SetParameter's do; control values and the plug-in's atom output reach
// the UI on the idle tick; its atom messages go to the plug-in through a lock-free ring.
//
// Everything here runs on the user-interface thread (in Tavi or in a plug-in host process).
#pragma once

#include "X11OwnWindow.h"
#include "X11WindowSize.h"

#include <lilv/lilv.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>
#include <lv2/data-access/data-access.h>

#include <cstdint>
#include <string>
#include <vector>

class CLv2Host;
class GtkToolkit;

class CLv2Ui {
public:
    explicit CLv2Ui(CLv2Host& host) : m_host(host) {}
    ~CLv2Ui() { Forget(); }
    CLv2Ui(const CLv2Ui&) = delete;
    CLv2Ui& operator=(const CLv2Ui&) = delete;

    enum class Kind { kNone, kX11, kExternal, kGtk2, kGtk3 };

    // Whether UIs in windows of their own are offered in this process (a plug-in host process
    // says so before it loads anything; Tavi's own process never does).
    static void OfferOwnWindows(bool offer);

    // Picks the plug-in's first X11 UI whose required features this host offers, else (where
    // offered) its first external, Gtk 2 or Gtk 3 UI, in that order. Calls lilv: at load, on its
    // thread.
    void Choose(const LilvPlugin* plugin);
    // Closes the UI and forgets the choice (at unload, before the plug-in goes).
    void Forget();
    bool Available() const { return !m_sBinary.empty() && !m_bBroken; }
    Kind Chosen() const { return m_kind; }
    bool HasOwnWindow() const { return m_kind != Kind::kX11; }
    // Unless its description says ui:noUserResize or ui:fixedSize.
    bool Resizable() const { return m_bResizable; }
    std::string Uri() const { return m_sUiUri; }
    // Why the plug-in's own UI is not offered or did not open, for the user; else empty.
    std::string Failure() const { return m_sFailure; }

    // Instantiates the UI: an X11 UI inside parent, another in its own window transient for
    // parent. False when it refused or crashed (a crashed UI is not offered again), with the
    // reason in Failure().
    bool Open(unsigned long parent);
    bool IsOpen() const { return m_hUi != nullptr; }
    // False once the user closed a UI's own window, or the UI closed itself.
    bool Showing() const { return m_hUi && !m_bClosedByUi; }
    void SetTitle(const std::string& title);
    // The UI's size: the last one it asked for, or its window's size and size hints.
    bool Size(int& width, int& height);
    // The open, resizable UI gets a new size: its window is resized and its ui:resize interface
    // (when it has one) told; false otherwise.
    bool ResizeTo(int width, int height);
    void Idle();
    void Close();

    // The features a UI may require of this host.
    static const std::vector<std::string>& SupportedFeatures();

private:
    static void Write(LV2UI_Controller controller, std::uint32_t port, std::uint32_t size, std::uint32_t protocol,
                      const void* buffer);
    static int Resize(LV2UI_Feature_Handle handle, int width, int height);
    static std::uint32_t PortIndex(LV2UI_Feature_Handle handle, const char* symbol);
    static void Touch(LV2UI_Feature_Handle, std::uint32_t, bool) {}
    static void ExternalClosed(LV2UI_Controller controller);
    bool Refuse(const std::string& reason);
    bool ShowOwnWindow(unsigned long owner, void* widget);
    void SendPortValues();

    // The external UI extension's structures, as that extension defines them.
    struct ExternalWidget {
        void (*run)(ExternalWidget*);
        void (*show)(ExternalWidget*);
        void (*hide)(ExternalWidget*);
    };
    struct ExternalHost {
        void (*ui_closed)(LV2UI_Controller controller);
        const char* plugin_human_id;
    };

    CLv2Host& m_host;
    std::string m_sUiUri, m_sBinary, m_sBundle, m_sFailure;
    Kind m_kind = Kind::kNone;
    bool m_bBroken = false;
    bool m_bResizable = false;

    void* m_hLibrary = nullptr;
    const LV2UI_Descriptor* m_pDescriptor = nullptr;
    LV2UI_Handle m_hUi = nullptr;
    const LV2UI_Idle_Interface* m_pIdle = nullptr;
    const LV2UI_Resize* m_pResize = nullptr; // the UI's own, to be told the host's size
    bool m_bIdleEnded = false; // the UI's idle asked to be closed
    bool m_bClosedByUi = false; // its own window was closed by the user or by the UI
    ExternalWidget* m_pExternal = nullptr;
    ExternalHost m_externalHost{};
    GtkToolkit* m_pGtk = nullptr;
    void* m_gtkWindow = nullptr;
    X11OwnWindow m_own;
    unsigned long m_owner = 0;
    int m_nFindTries = 0;       // looks for an external UI's window left
    std::string m_sTitle;       // its own window's
    std::string m_sHumanId;     // what an external UI was told it shows, kept while it runs
    std::uint32_t m_window = 0;
    X11WindowSize m_watch;
    int m_nWidth = 0, m_nHeight = 0;   // the size to report, 0 while unknown
    int m_nWatchedW = 0, m_nWatchedH = 0; // the window's size when last looked at
    std::vector<float> m_sent;         // per port: the control value the UI last got (NaN: none)
    std::vector<std::uint8_t> m_event; // a message from the plug-in's atom output

    float m_fRate = 48000.0f, m_fUpdateRate = 50.0f;
    std::vector<LV2_Options_Option> m_options;
    LV2UI_Resize m_resize{};
    LV2UI_Port_Map m_portMap{};
    LV2UI_Touch m_touch{};
    LV2_Extension_Data_Feature m_dataAccess{};
    std::vector<LV2_Feature> m_featureStore;
    std::vector<const LV2_Feature*> m_features;
};
