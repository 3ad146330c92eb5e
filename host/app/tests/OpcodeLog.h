// Reads what an editor fixture plug-in (fixtures/editor_plugin.cpp) loaded in this process
// has received.
#pragma once

#include <dlfcn.h>
#include <string>

// The opcodes the loaded fixture received since the last Clear, as "14 13 19 ...".
class OpcodeLog {
public:
    explicit OpcodeLog(const std::string& path) {
        void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (!lib) return;
        log_ = reinterpret_cast<const char* (*)()>(dlsym(lib, "editor_fixture_log"));
        clear_ = reinterpret_cast<void (*)()>(dlsym(lib, "editor_fixture_clear"));
        lib_ = lib; // held, so the log outlives the host's unloading of the plug-in
    }
    ~OpcodeLog() {
        if (lib_) dlclose(lib_);
    }
    OpcodeLog(const OpcodeLog&) = delete;
    OpcodeLog& operator=(const OpcodeLog&) = delete;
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
    const char* (*log_)() = nullptr;
    void (*clear_)() = nullptr;
    void* lib_ = nullptr;
};
