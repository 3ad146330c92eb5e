// Each chain entry's whole plug-in state (IEffectHost::GetState's bytes), one file per entry in
// the folder "States" beside Config.ini: "effect1.state" for the first entry, "effect2.state"
// for the second, ... Each file names the plug-in (its Config.ini key) and the program it was
// saved with, so a state is only given back to the entry it was taken from. Written whole
// through a temporary file and a rename (profile::ReplaceFile). Qt-free.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace effectstate {

struct Saved {
    std::string key;     // the plug-in's "Vst" key
    std::string program; // the program's name ("Bank"), empty when none
    std::vector<std::uint8_t> bytes;
};

enum class Read { kMissing, kDamaged, kOk };

// The folder beside the settings file, and entry n's file there (n from 1).
std::string Folder(const std::string& configPath);
std::string FilePath(const std::string& configPath, int entry);

std::string Encode(const Saved& saved);
bool Decode(const std::string& text, Saved& saved);

Read Load(const std::string& configPath, int entry, Saved& saved);
bool Store(const std::string& configPath, int entry, const Saved& saved, std::string& error);
void Remove(const std::string& configPath, int entry);
// Removes the files of entries from `first` on (the chain got shorter).
void RemoveFrom(const std::string& configPath, int first);

} // namespace effectstate
