// The library's two exports, under their plain names.
#include "OstrelModule.h"

#include <new>
#include <type_traits>

namespace {
const char kName[] = "Pemmo Ostrel";
const char kAbout[] = "Pemmo Ostrel 1.01";
constexpr modsdk::Int32 kSdkVersion = 2150;
} // namespace

extern "C" {

__attribute__((visibility("default"))) modsdk::Int32
getModuleProperties(modsdk::Int32 index, modsdk::ModuleProperties* properties) {
    if (!properties) return 0;
    properties->sdkVersion = kSdkVersion;
    if (index != 0) return 0;
    properties->name = kName;
    properties->id = kName;
    properties->about = kAbout;
    return 1;
}

__attribute__((visibility("default"))) modsdk::ModuleRecord*
makeModule(modsdk::Int32 index, modsdk::Int32 type, modsdk::HostCallback callback, void* hostData) {
    if (index != 0 || type != 1) return nullptr;
    auto* module = new (std::nothrow) ostrel::OstrelModule(callback, hostData);
    return module ? module->record() : nullptr;
}
}

// The host resolves the exports by name; keep their types in step with the interface.
static_assert(std::is_same_v<decltype(&getModuleProperties), modsdk::GetModulePropertiesFunction>);
static_assert(std::is_same_v<decltype(&makeModule), modsdk::MakeModuleFunction>);
