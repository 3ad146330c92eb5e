// tavictl devices: the render and capture devices the device layer finds, as the
// streaming engine would see them.
#include "CKsEnumFilters.h"
#include "args.h"
#include "commands.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Returns the text before the first colon of a filter path, so "a:b:c" gives "a"; a path with no
// colon gives "?".
std::string DriverOf(const char* path) {
    const char* colon = std::strchr(path, ':');
    return colon ? std::string(path, colon) : std::string("?");
}

// Formats one data range as a single line in a 160-byte buffer, which snprintf truncates if
// needed. Any SubFormat other than the IEEE float subtype is labelled PCM. Equal bit limits print
// once, so 16 and 16 give "16" and 16 and 24 give "16-24".
std::string RangeText(const KSDATARANGE_AUDIO& r) {
    char text[160];
    const char* kind = r.DataRange.SubFormat == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT ? "float" : "PCM";
    std::string bits =
        r.MinimumBitsPerSample == r.MaximumBitsPerSample
            ? std::to_string(r.MinimumBitsPerSample)
            : std::to_string(r.MinimumBitsPerSample) + "-" + std::to_string(r.MaximumBitsPerSample);
    std::snprintf(text, sizeof text, "%s 1-%u ch, %s bit, %u-%u Hz", kind, r.MaximumChannels, bits.c_str(),
                  r.MinimumSampleFrequency, r.MaximumSampleFrequency);
    return text;
}

void List(bool render, bool showPaths) {
    // Render enumeration passes a count of 1, so only KSCATEGORY_AUDIO is used. Capture passes 2,
    // so filters must match both the audio and capture categories.
    const GUID categories[2] = {KSCATEGORY_AUDIO, render ? KSCATEGORY_RENDER : KSCATEGORY_CAPTURE};
    CKsEnumFilters enumerator;
    enumerator.EnumFilters(categories, render ? 1 : 2);
    std::printf("%s devices:\n", render ? "Render" : "Capture");
    if (enumerator.m_listFilters.IsEmpty()) std::printf("  (none)\n");
    for (auto* n = enumerator.m_listFilters.GetHead(); n; n = n->pNext) {
        CKsFilter* filter = n->pObject;
        std::printf("  %-40s [%s]\n", filter->m_szFriendlyName, DriverOf(filter->m_szFilterName).c_str());
        if (showPaths) std::printf("      path %s\n", filter->m_szFilterName);
        // Render lists the render sink pins and capture lists the capture sink pins. The other
        // side's pins on the same filter are not shown.
        CKsList<CKsPin>& pins = render ? filter->m_listRenderSinkPins : filter->m_listCaptureSinkPins;
        for (auto* p = pins.GetHead(); p; p = p->pNext) {
            // Only CKsAudPin carries data ranges here. Any other pin kind prints nothing and is
            // passed over.
            auto* pin = dynamic_cast<CKsAudPin*>(p->pObject);
            if (!pin) continue;
            for (auto* r = pin->m_listDataRange.GetHead(); r; r = r->pNext)
                std::printf("      %s\n", RangeText(*r->pObject).c_str());
        }
    }
}

} // namespace

// Lists both sides by default. "--render" drops capture and "--capture" drops render, so giving
// both leaves neither, which is rejected below. Usage errors return 2 and a listing returns 0.
int RunDevicesCommand(int argc, char** argv) {
    bool render = true, capture = true, paths = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--render")
            capture = false;
        else if (a == "--capture")
            render = false;
        else if (a == "--paths")
            paths = true;
        else {
            args::Error("devices: unknown option " + a);
            return 2;
        }
    }
    if (!render && !capture) {
        args::Error("devices: --render and --capture exclude each other");
        return 2;
    }
    if (render) List(true, paths);
    // The blank line separates the two lists, so it appears only when both are printed.
    if (render && capture) std::printf("\n");
    if (capture) List(false, paths);
    return 0;
}
