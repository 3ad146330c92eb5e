// What a fixture plug-in (tests/fixtures/vst/fixture_plugin.cpp) saw while a CVstHost loaded and unloaded it.
#pragma once

#include "loaded_library.h"

#include <string>

// Builds a fixture plug-in's path from its kind and opens that file, so a test can call the
// fixture's own exported functions to read or clear its log and count its process calls.
inline std::string FixturePath(const std::string& kind) {
    return std::string(TAVI_VST_FIXTURE_DIR) + "/" + kind + ".so";
}

class FixtureLib {
public:
    explicit FixtureLib(const std::string& kind) : lib_(FixturePath(kind)) {}
    std::string Log() const { return lib_.Symbol<const char* (*)()>("fixture_log")(); }
    void ClearLog() const { lib_.Symbol<void (*)()>("fixture_clear_log")(); }
    int ProcessCalls() const { return lib_.Symbol<int (*)()>("fixture_process_calls")(); }
    bool Loaded() const { return lib_.Loaded(); }

private:
    LoadedLibrary lib_;
};
