// Holds a plug-in library mapped while a host loads and unloads it, so that a test can call
// what a fixture exports to tell what it saw.
#pragma once

#include <dlfcn.h>
#include <string>

class LoadedLibrary {
public:
    // alreadyLoaded: only take a reference to a library the host has loaded (RTLD_NOLOAD).
    explicit LoadedLibrary(const std::string& path, bool alreadyLoaded = false)
        : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | (alreadyLoaded ? RTLD_NOLOAD : 0))) {}
    ~LoadedLibrary() {
        if (handle_) dlclose(handle_);
    }
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;

    bool Loaded() const { return handle_ != nullptr; }
    // A function the library exports, or null.
    template <class F> F Symbol(const char* name) const {
        return handle_ ? reinterpret_cast<F>(dlsym(handle_, name)) : nullptr;
    }

private:
    void* handle_;
};
