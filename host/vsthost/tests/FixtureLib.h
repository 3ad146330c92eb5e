// Keeps a fixture plug-in library mapped while a CVstHost loads and unloads it, so the test
// can read what the plug-in saw.
#pragma once

#include <dlfcn.h>
#include <string>

inline std::string FixturePath(const std::string& kind) {
    return std::string(TAVI_FIXTURE_DIR) + "/" + kind + ".so";
}

class FixtureLib {
public:
    explicit FixtureLib(const std::string& kind)
        : handle_(dlopen(FixturePath(kind).c_str(), RTLD_NOW | RTLD_LOCAL)) {}
    ~FixtureLib() {
        if (handle_) dlclose(handle_);
    }
    std::string Log() const { return Call<const char* (*)()>("fixture_log")(); }
    void ClearLog() const { Call<void (*)()>("fixture_clear_log")(); }
    int ProcessCalls() const { return Call<int (*)()>("fixture_process_calls")(); }
    bool Loaded() const { return handle_ != nullptr; }

private:
    template <class F> F Call(const char* name) const { return reinterpret_cast<F>(dlsym(handle_, name)); }
    void* handle_;
};
