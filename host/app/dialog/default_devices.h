// The names of the desktop's default output and input as the device layer lists them (a sound
// server's choice, else the ALSA "default" device); the two fixed texts when there is none (only
// simulated devices).
#pragma once

#include <string>

struct DefaultDeviceNames {
    std::string output;
    std::string input;
};

inline constexpr const char* kDefaultOutputText = "默认输出音频设备";
inline constexpr const char* kDefaultInputText = "默认输入音频设备";

// Lists the devices (this opens each one briefly: not for every timer tick).
DefaultDeviceNames ReadDefaultDeviceNames();
