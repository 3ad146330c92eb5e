// A plug-in's own X11 user interface (ui:X11UI), embedded in a window of the caller's: the UI
// library is opened directly (the UI and Tavi's window are both X11, so no toolkit wrapper is
// needed), given ui:parent, ui:resize, the URID map, options, instance and data access, and
// driven by its idle interface. Port values go both ways: the UI's writes to control inputs
// reach the plug-in as SetParameter's do; control values and the plug-in's atom output reach
// the UI on the idle tick; its atom messages go to the plug-in through a lock-free ring.
//
// Everything here runs on the user-interface thread (in Tavi or in a plug-in host process).
#pragma once

#include "X11WindowSize.h"

#include <lilv/lilv.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>
#include <lv2/data-access/data-access.h>

#include <cstdint>
#include <string>
#include <vector>

class CLv2Host;

class CLv2Ui {
public:
    explicit CLv2Ui(CLv2Host& host) : m_host(host) {}
    ~CLv2Ui() { Forget(); }
    CLv2Ui(const CLv2Ui&) = delete;
    CLv2Ui& operator=(const CLv2Ui&) = delete;

    // Picks the plug-in's first X11 UI whose required features this host offers (a UI that
    // has only Gtk or other toolkits' UIs gets none). Calls lilv: at load, on its thread.
    void Choose(const LilvPlugin* plugin);
    // Closes the UI and forgets the choice (at unload, before the plug-in goes).
    void Forget();
    bool Available() const { return !m_sBinary.empty() && !m_bBroken; }
    // Unless its description says ui:noUserResize or ui:fixedSize.
    bool Resizable() const { return m_bResizable; }
    std::string Uri() const { return m_sUiUri; }

    // Instantiates the UI inside parent; false when it refused or crashed (a crashed UI is not
    // offered again).
    bool Open(unsigned long parent);
    bool IsOpen() const { return m_hUi != nullptr; }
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
    void SendPortValues();

    CLv2Host& m_host;
    std::string m_sUiUri, m_sBinary, m_sBundle;
    bool m_bBroken = false;
    bool m_bResizable = false;

    void* m_hLibrary = nullptr;
    const LV2UI_Descriptor* m_pDescriptor = nullptr;
    LV2UI_Handle m_hUi = nullptr;
    const LV2UI_Idle_Interface* m_pIdle = nullptr;
    const LV2UI_Resize* m_pResize = nullptr; // the UI's own, to be told the host's size
    bool m_bIdleEnded = false; // the UI's idle asked to be closed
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
