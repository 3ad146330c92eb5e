/*
 * Substitutes the fixed text for each default name that comes back empty.
 */
#include "default_devices.h"

#include "ks_platform.h"

DefaultDeviceNames ReadDefaultDeviceNames() {
    const ksp::DesktopDefaults desktop = ksp::DesktopDefaultDevices();
    DefaultDeviceNames names{desktop.output, desktop.input};
    if (names.output.empty()) names.output = kDefaultOutputText;
    if (names.input.empty()) names.input = kDefaultInputText;
    return names;
}
