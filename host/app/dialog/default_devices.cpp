#include "default_devices.h"

#include "ks_platform.h"

DefaultDeviceNames ReadDefaultDeviceNames() {
    DefaultDeviceNames names;
    for (const ksp::DeviceSummary& d : ksp::ListDevices()) {
        if (d.driver != "alsa") continue;
        std::string& slot = d.render ? names.output : names.input;
        if (d.path == (d.render ? "alsa:render:default" : "alsa:capture:default")) slot = d.friendlyName;
    }
    if (names.output.empty()) names.output = kDefaultOutputText;
    if (names.input.empty()) names.input = kDefaultInputText;
    return names;
}
