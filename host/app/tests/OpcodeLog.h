// Reads what an editor fixture plug-in (tests/fixtures/vst/editor_plugin.cpp) loaded in this process
// has received.
#pragma once

#include "loaded_library.h"

#include <string>

// The opcodes the loaded fixture received since the last Clear, as "14 13 19 ...".
class OpcodeLog {
public:
    // Held, so the log outlives the host's unloading of the plug-in.
    explicit OpcodeLog(const std::string& path)
        : lib_(path, true), log_(lib_.Symbol<const char* (*)()>("editor_fixture_log")),
          clear_(lib_.Symbol<void (*)()>("editor_fixture_clear")) {}
    bool Valid() const { return log_ && clear_; }
    std::string Text() const { return log_(); }
    void Clear() const { clear_(); }
    int Count(int opcode) const {
        const std::string needle = std::to_string(opcode) + " ", text = " " + Text();
        int n = 0;
        for (auto at = text.find(" " + needle); at != std::string::npos; at = text.find(" " + needle, at + 1))
            ++n;
        return n;
    }

private:
    LoadedLibrary lib_;
    const char* (*log_)() = nullptr;
    void (*clear_)() = nullptr;
};
