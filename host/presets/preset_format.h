// A voice preset: the whole chain (each effect in order with its bypass, program and whole
// state) and the effect volume, under a name. One preset is one UTF-8 text file, the same for a
// stored preset, a shipped one and an exported one (README.md shows it):
//
//   [Preset]
//   Format=1
//   Name=KTV 大厅
//   Volume=80
//   Effects=2
//   [Effect1]
//   Plugin=Kessa
//   Program=Insert - Natural Hall
//   Bypass=0
//   State=<base64 of IEffectHost::GetState's bytes, optional>
//   [Effect2]
//   ...
//
// A preset names plug-ins as Config.ini does (a VST 2 file's name without ".so", an LV2
// plug-in's URI), never by a path, so a shared one finds the receiver's own plug-ins. Reading
// is strict: a file that is too large, cut short, of another shape or with a value of the wrong
// kind is refused whole, with the reason. No Qt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace presets {

// Far beyond a chain of reverbs' states; a larger file is refused before it is read.
constexpr std::size_t kMaxFileBytes = std::size_t{8} << 20;
// The dialog's chain holds this many.
constexpr int kMaxEffects = 8;
// As Config.ini's strings: 127 bytes.
constexpr std::size_t kMaxTextBytes = 127;
constexpr const char* kExtension = ".tavipreset";

struct Effect {
    std::string plugin;  // Config.ini's "Vst" key
    std::string program; // the program's name; empty: the plug-in's own
    bool bypassed = false;
    std::vector<std::uint8_t> state; // empty: the program alone
    bool operator==(const Effect&) const = default;
};

struct Preset {
    std::string name;
    int volume = 100; // the effect volume in percent, as tavictl --volume (Config.ini keeps 100 minus it)
    std::vector<Effect> effects;
    bool operator==(const Preset&) const = default;
};

// A name a preset may have: 1..127 bytes of UTF-8 without control characters, not blank, no
// spaces around it. why: in a few words, when not.
bool ValidName(const std::string& name, std::string* why = nullptr);
// A plug-in key a preset may hold: an LV2 URI, or a file's name without folder.
bool ValidPluginKey(const std::string& key);

std::string Encode(const Preset& preset);
// False, with why and `preset` untouched, for anything Encode would not have written.
bool Decode(const std::string& text, Preset& preset, std::string& why);

// Reads and decodes the file at path; a file that is not a regular one or is larger than
// kMaxFileBytes is refused unread.
bool ReadFile(const std::string& path, Preset& preset, std::string& why);
// Writes the preset through a temporary file beside path and a rename: a failure leaves what
// was there whole. False with why (also for a preset too large to be read back).
bool WriteFile(const std::string& path, const Preset& preset, std::string& why);

} // namespace presets
