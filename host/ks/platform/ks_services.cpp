/*
 * Emulates Windows kernel-streaming, SetupDi device enumeration and registry reads on top of the
 * driver rows in kDrivers. CollectDevices builds every device listing: it reads the driver
 * selection (the SelectDrivers override, else TAVI_KS_DRIVERS) and asks each chosen row to append
 * its entries. That listing feeds SetupDi sets, device summaries, desktop defaults and the
 * virtual-mic path. Paths of the form "<driver>:..." route CreateFileA to that driver's Open.
 * Filter, pin, set and key objects are reached through registered handles, and DeviceIoControl
 * answers filter properties from a FilterDescription and hands stream requests to the pin.
 */
#include "ks_driver.h"
#include "realtime.h"
#include "trace.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <string_view>
#include <utility>

namespace ksp {
namespace {

// Guards g_driverOverride, which SelectDrivers writes and DriverSpec reads, possibly from
// different threads.
std::mutex g_selectMutex;
// The selection set by SelectDrivers; while it is empty, the environment variable decides.
std::string g_driverOverride;

// Returns the driver selection by precedence: a non-empty override first, then a non-empty
// TAVI_KS_DRIVERS, else "auto". An environment variable that is set but empty counts as unset.
std::string DriverSpec() {
    std::lock_guard<std::mutex> lock(g_selectMutex);
    if (!g_driverOverride.empty()) return g_driverOverride;
    const char* env = std::getenv("TAVI_KS_DRIVERS");
    return env && *env ? env : "auto";
}

// A snapshot of the interfaces of one category.
class DeviceInfoSet : public Object {
public:
    // Entries in the order CollectDevices produced them; SetupDiEnumDeviceInterfaces stores an
    // index into this vector in SP_DEVICE_INTERFACE_DATA::Reserved.
    std::vector<DeviceEntry> entries;
};

// The object behind an HKEY; it holds a copy of the friendly name made when the key was opened.
class RegistryKey : public Object {
public:
    // The only value RegQueryValueExA serves, under the name "FriendlyName".
    std::string friendlyName;
};

// Lists devices from the selected drivers in kDrivers order. A row counts as named when its name
// occurs anywhere in the selection string, so "pipewire,alsa" names both. If no row is named,
// autoMode lists every non-simulated driver.
std::vector<DeviceEntry> CollectDevices() {
    const std::string drivers = DriverSpec();
    auto named = [&](const DriverRow& d) { return drivers.find(d.name) != std::string::npos; };
    // True when the selection names no row at all, e.g. the default "auto".
    const bool autoMode = std::none_of(std::begin(kDrivers), std::end(kDrivers), named);
    std::vector<DeviceEntry> all;
    for (const DriverRow& d : kDrivers) {
        if (d.kind != DriverKind::kSimulated) {
            // Real drivers are listed only in autoMode or when named explicitly.
            if (autoMode || named(d)) d.driver().List(all);
        } else if (named(d) || (autoMode && (std::getenv("TAVI_SIM_DEVICES") || all.empty()))) {
            // Simulated devices join real ones only when configured; alone they stand in for a
            // machine without sound hardware.
            d.driver().List(all);
        }
    }
    // Because `all.empty()` is checked as the loop runs, a simulated row in autoMode sees only
    // devices appended by rows before it in kDrivers.
    return all;
}

// The driver of "<driver>:...".
Driver* DriverOfPath(const std::string& path) {
    // Takes the text before the first colon, e.g. "alsa" from "alsa:render:hw0". With no colon,
    // find returns npos and the view is the whole path.
    const std::string_view driver = std::string_view(path).substr(0, path.find(':'));
    // The size check rejects a path with no colon, where the view equals the whole path, so a bare
    // "alsa" routes nowhere.
    for (const DriverRow& d : kDrivers)
        if (driver.size() < path.size() && driver == d.name) return &d.driver();
    return nullptr;
}

// Writes a KSMULTIPLE_ITEM header followed by count items of itemSize bytes, starting at the
// beginning of out, so callers pass an empty vector.
void AppendItems(std::vector<BYTE>& out, const void* items, size_t itemSize, size_t count) {
    // Size counts the header too. Two GUIDs give 8 + 2*16 = 40 bytes with Count 2.
    KSMULTIPLE_ITEM head{static_cast<ULONG>(sizeof(KSMULTIPLE_ITEM) + itemSize * count),
                         static_cast<ULONG>(count)};
    out.resize(head.Size);
    std::memcpy(out.data(), &head, sizeof head);
    // With zero items only the header is written, and items may be null.
    if (count) std::memcpy(out.data() + sizeof head, items, itemSize * count);
}

// Replaces out with the raw bytes of a single fixed-size value, for properties that answer with
// one struct or scalar.
template <class T> void AppendValue(std::vector<BYTE>& out, const T& v) {
    out.resize(sizeof(T));
    std::memcpy(out.data(), &v, sizeof(T));
}

// Maps a pin property id to the key that FilterDescription::refused uses to turn it off. Unknown
// ids give null, which AnswerFilterProperty reports as ERROR_NOT_FOUND.
const char* PinPropertyName(ULONG id) {
    switch (id) {
    case KSPROPERTY_PIN_CINSTANCES:
        return "cinstances";
    case KSPROPERTY_PIN_CTYPES:
        return "ctypes";
    case KSPROPERTY_PIN_DATAFLOW:
        return "dataflow";
    case KSPROPERTY_PIN_DATARANGES:
        return "dataranges";
    case KSPROPERTY_PIN_INTERFACES:
        return "interfaces";
    case KSPROPERTY_PIN_MEDIUMS:
        return "mediums";
    case KSPROPERTY_PIN_COMMUNICATION:
        return "communication";
    case KSPROPERTY_PIN_GLOBALCINSTANCES:
        return "globalcinstances";
    case KSPROPERTY_PIN_CATEGORY:
        return "category";
    case KSPROPERTY_PIN_NAME:
        return "name";
    default:
        return nullptr;
    }
}

} // namespace

// Overrides TAVI_KS_DRIVERS for every later CollectDevices call. An empty string returns control
// to the environment.
void SelectDrivers(const std::string& drivers) {
    std::lock_guard<std::mutex> lock(g_selectMutex);
    g_driverOverride = drivers;
}

// A standard-set interface with the given id and no flags.
KSPIN_INTERFACE StandardInterface(ULONG id) {
    return KSPIN_INTERFACE{KSINTERFACESETID_Standard, id, 0};
}
// A standard-set medium that accepts any instance.
KSPIN_MEDIUM StandardMedium() {
    return KSPIN_MEDIUM{KSMEDIUMSETID_Standard, KSMEDIUM_TYPE_ANYINSTANCE, 0};
}

// Fills a WAVEFORMATEX-specified audio data range. FormatSize is the whole KSDATARANGE_AUDIO, so
// it can be emitted as-is in a DATARANGES answer.
KSDATARANGE_AUDIO AudioRange(const GUID& subFormat, ULONG maxChannels, ULONG minBits, ULONG maxBits,
                             ULONG minRate, ULONG maxRate) {
    KSDATARANGE_AUDIO r{};
    r.DataRange.FormatSize = sizeof(KSDATARANGE_AUDIO);
    r.DataRange.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    r.DataRange.SubFormat = subFormat;
    r.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    r.MaximumChannels = maxChannels;
    r.MinimumBitsPerSample = minBits;
    r.MaximumBitsPerSample = maxBits;
    r.MinimumSampleFrequency = minRate;
    r.MaximumSampleFrequency = maxRate;
    return r;
}

// Describes a filter with one DAC or ADC node and one sink pin. For render, data flows into the
// pin from the application; for capture, it flows out. The pin takes the given ranges and allows
// `instances` possible instances, with a current count of 0.
FilterDescription DeviceFilter(bool render, const std::vector<KSDATARANGE_AUDIO>& ranges, ULONG instances) {
    FilterDescription fd;
    fd.nodes = {render ? KSNODETYPE_DAC : KSNODETYPE_ADC};
    PinDescription p;
    p.communication = KSPIN_COMMUNICATION_SINK;
    p.dataFlow = render ? KSPIN_DATAFLOW_IN : KSPIN_DATAFLOW_OUT;
    p.interfaces = {StandardInterface()};
    p.mediums = {StandardMedium()};
    p.ranges = ranges;
    p.category = render ? KSNODETYPE_SPEAKER : KSNODETYPE_MICROPHONE;
    p.name = render ? "Playback" : "Capture";
    p.instances = {instances, 0};
    fd.pins.push_back(p);
    return fd;
}

// Builds "<driver>:render:<name>" or "<driver>:capture:<name>"; for example ("alsa", "hw0", true)
// gives "alsa:render:hw0". SplitDevicePath reverses it.
std::string DevicePath(const char* driver, const std::string& name, bool render) {
    return std::string(driver) + (render ? ":render:" : ":capture:") + name;
}

// Recognises only this driver's render or capture prefix. A path with an empty name fails, though
// *name and *render have already been written.
bool SplitDevicePath(const char* driver, const std::string& path, std::string* name, bool* render) {
    const std::string r = std::string(driver) + ":render:", c = std::string(driver) + ":capture:";
    if (path.rfind(r, 0) == 0)
        *render = true, *name = path.substr(r.size());
    else if (path.rfind(c, 0) == 0)
        *render = false, *name = path.substr(c.size());
    else
        return false;
    return !name->empty();
}

// Builds "<driver>:publish:<name>", the form VirtualMicPath returns and SplitPublishPath parses.
std::string PublishPath(const char* driver, const std::string& name) {
    return std::string(driver) + ":publish:" + name;
}

// Fails when the prefix is missing or nothing follows it; *name is written only on success.
bool SplitPublishPath(const char* driver, const std::string& path, std::string* name) {
    const std::string p = std::string(driver) + ":publish:";
    if (path.rfind(p, 0) != 0 || path.size() == p.size()) return false;
    *name = path.substr(p.size());
    return true;
}

// Starts the thread at device real-time priority. If neither direct scheduling nor rtkit granted
// it, the thread still runs at normal priority and the reasons are traced.
std::thread StartDeviceThread(const char* what, std::function<void()> body) {
    realtime::Result result;
    std::thread thread = realtime::StartThread(std::move(body), realtime::priority::kDevice, result);
    if (result.grant == realtime::Grant::None)
        TraceMessage(5, "%s thread at normal priority (directly: %s; through rtkit: %s)", what,
                     result.direct.c_str(), result.rtkit.c_str());
    return thread;
}

// Serves read-only KS property queries for a filter from its description. It returns a Win32 error
// and sets *bytes only for a completed answer or an outSize-0 size query.
DWORD AnswerFilterProperty(const FilterDescription& d, const void* in, DWORD inSize, void* out, DWORD outSize,
                           DWORD* bytes) {
    *bytes = 0;
    if (!in || inSize < sizeof(KSPROPERTY)) return ERROR_INVALID_PARAMETER;
    KSPROPERTY prop;
    std::memcpy(&prop, in, sizeof prop);
    // Any request without the GET flag, including set and basic-support requests, is refused.
    if (!(prop.Flags & KSPROPERTY_TYPE_GET)) return ERROR_NOT_FOUND; // everything here is read-only
    std::vector<BYTE> answer;
    if (prop.Set == KSPROPSETID_Topology && prop.Id == KSPROPERTY_TOPOLOGY_NODES) {
        if (d.refused.count("nodes")) return ERROR_NOT_FOUND;
        // With zeroNodes set, the answer stays empty, so the call succeeds with 0 bytes.
        if (!d.zeroNodes) AppendItems(answer, d.nodes.data(), sizeof(GUID), d.nodes.size());
    } else if (prop.Set == KSPROPSETID_Pin) {
        // Pin properties need the full KSP_PIN input, even CTYPES, which ignores PinId.
        if (inSize < sizeof(KSP_PIN)) return ERROR_INVALID_PARAMETER;
        KSP_PIN pp;
        std::memcpy(&pp, in, sizeof pp);
        const char* name = PinPropertyName(prop.Id);
        // A refused or unknown property fails before PinId is checked.
        if (!name || d.refused.count(name)) return ERROR_NOT_FOUND;
        if (prop.Id == KSPROPERTY_PIN_CTYPES) {
            AppendValue(answer, static_cast<ULONG>(d.pins.size()));
        } else {
            if (pp.PinId >= d.pins.size()) return ERROR_NOT_FOUND;
            const PinDescription& p = d.pins[pp.PinId];
            switch (prop.Id) {
            case KSPROPERTY_PIN_CINSTANCES:
                AppendValue(answer, p.instances);
                break;
            case KSPROPERTY_PIN_GLOBALCINSTANCES:
                AppendValue(answer, p.globalInstances);
                break;
            case KSPROPERTY_PIN_DATAFLOW:
                AppendValue(answer, p.dataFlow);
                break;
            case KSPROPERTY_PIN_COMMUNICATION:
                AppendValue(answer, p.communication);
                break;
            case KSPROPERTY_PIN_CATEGORY:
                AppendValue(answer, p.category);
                break;
            case KSPROPERTY_PIN_INTERFACES:
                AppendItems(answer, p.interfaces.data(), sizeof(KSPIN_INTERFACE), p.interfaces.size());
                break;
            case KSPROPERTY_PIN_MEDIUMS:
                AppendItems(answer, p.mediums.data(), sizeof(KSPIN_MEDIUM), p.mediums.size());
                break;
            case KSPROPERTY_PIN_DATARANGES:
                AppendItems(answer, p.ranges.data(), sizeof(KSDATARANGE_AUDIO), p.ranges.size());
                break;
            case KSPROPERTY_PIN_NAME:
                // The name is returned as narrow characters with a terminating zero, so "Playback"
                // takes 9 bytes.
                answer.assign(p.name.begin(), p.name.end());
                answer.push_back(0);
                break;
            default:
                return ERROR_NOT_FOUND;
            }
        }
    } else {
        return ERROR_SET_NOT_FOUND;
    }
    // A short buffer never receives a partial answer. Only outSize 0 reports the needed size, and
    // the description picks which error signals it.
    if (outSize < answer.size()) {
        if (outSize == 0) *bytes = static_cast<DWORD>(answer.size()); // a size query
        return d.sizeQueryMoreData ? ERROR_MORE_DATA : ERROR_INSUFFICIENT_BUFFER;
    }
    // Empty answers succeed without touching out, so a null buffer is fine then.
    if (answer.empty()) return ERROR_SUCCESS;
    if (!out) return ERROR_INVALID_PARAMETER;
    std::memcpy(out, answer.data(), answer.size());
    *bytes = static_cast<DWORD>(answer.size());
    return ERROR_SUCCESS;
}

// Parses the KSPIN_CONNECT, KSDATAFORMAT, WAVEFORMATEX layout that KsCreatePin receives into a
// PcmFormat. If copy is non-null, it also receives the wave format, widened to
// WAVEFORMATEXTENSIBLE. Any size, tag, subformat or consistency failure returns false.
bool DecodeWaveFormat(const KSPIN_CONNECT* connect, DWORD connectSize, PcmFormat* f,
                      WAVEFORMATEXTENSIBLE* copy) {
    // Offset of the WAVEFORMATEX: it follows the connect structure and the data-format header
    // directly.
    constexpr DWORD head = sizeof(KSPIN_CONNECT) + sizeof(KSDATAFORMAT);
    if (connectSize < head + sizeof(WAVEFORMATEX)) return false;
    const BYTE* base = reinterpret_cast<const BYTE*>(connect);
    KSDATAFORMAT df;
    std::memcpy(&df, base + sizeof(KSPIN_CONNECT), sizeof df);
    if (!(df.MajorFormat == KSDATAFORMAT_TYPE_AUDIO)) return false;
    // Zero-initialised so that, for non-extensible formats, the copied-out extension fields are
    // zero.
    WAVEFORMATEXTENSIBLE w{};
    std::memcpy(&w.Format, base + head, sizeof(WAVEFORMATEX));
    *f = PcmFormat{};
    f->channels = w.Format.nChannels;
    f->rate = w.Format.nSamplesPerSec;
    f->bits = w.Format.wBitsPerSample;
    // Valid bits default to the container size; only an extensible format can lower them.
    f->validBits = f->bits;
    if (w.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        // 22 is the extension size WAVEFORMATEXTENSIBLE adds. Both the declared cbSize and the
        // buffer must cover it before the full struct is re-read.
        if (w.Format.cbSize < 22 || connectSize < head + sizeof(WAVEFORMATEXTENSIBLE)) return false;
        std::memcpy(&w, base + head, sizeof w);
        f->extensible = true;
        if (w.SubFormat == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT)
            f->isFloat = true;
        else if (!(w.SubFormat == KSDATAFORMAT_SUBTYPE_PCM))
            return false;
        if (w.Samples.wValidBitsPerSample) f->validBits = w.Samples.wValidBitsPerSample;
    } else if (w.Format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) {
        f->isFloat = true;
    } else if (w.Format.wFormatTag != WAVE_FORMAT_PCM) {
        return false;
    }
    if (f->channels == 0 || f->channels > 32 || f->rate == 0) return false;
    // Float must be 32-bit; integer PCM may be 8, 16, 24 or 32 bits.
    if (f->isFloat ? f->bits != 32 : (f->bits != 8 && f->bits != 16 && f->bits != 24 && f->bits != 32))
        return false;
    if (f->validBits > f->bits) return false;
    // For example, 2 channels of 16 bits give 4 bytes per frame, and nBlockAlign must then be
    // exactly 4.
    f->frameBytes = f->channels * f->bits / 8;
    if (w.Format.nBlockAlign != f->frameBytes) return false;
    if (copy) *copy = w;
    return true;
}

// Accepts the format when any single range covers it. A null SubFormat in a range matches both PCM
// and float. Only the channel maximum is checked, not a minimum.
bool RangesAdmit(const std::vector<KSDATARANGE_AUDIO>& ranges, const PcmFormat& f) {
    GUID sub = f.isFloat ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT : KSDATAFORMAT_SUBTYPE_PCM;
    for (const auto& r : ranges) {
        if (!IsNullGUID(r.DataRange.SubFormat) && !(r.DataRange.SubFormat == sub)) continue;
        if (f.channels > r.MaximumChannels) continue;
        if (f.bits < r.MinimumBitsPerSample || f.bits > r.MaximumBitsPerSample) continue;
        if (f.rate < r.MinimumSampleFrequency || f.rate > r.MaximumSampleFrequency) continue;
        return true;
    }
    return false;
}

// Summarises each listed device. Float ranges only set floatFormat, while integer ranges widen the
// channel, bit and rate bounds. `first` seeds the minima from the first integer range, so the
// struct's initial values do not hold them down.
std::vector<DeviceSummary> ListDevices() {
    std::vector<DeviceSummary> out;
    for (const DeviceEntry& e : CollectDevices()) {
        DeviceSummary s;
        s.path = e.path;
        s.friendlyName = e.friendlyName;
        s.driver = e.driver;
        s.render = e.render;
        bool first = true;
        for (const auto& r : e.ranges) {
            if (r.DataRange.SubFormat == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT) {
                s.floatFormat = true;
                continue;
            }
            s.maxChannels = std::max(s.maxChannels, r.MaximumChannels);
            s.minBits = first ? r.MinimumBitsPerSample : std::min(s.minBits, r.MinimumBitsPerSample);
            s.maxBits = std::max(s.maxBits, r.MaximumBitsPerSample);
            s.minRate = first ? r.MinimumSampleFrequency : std::min(s.minRate, r.MinimumSampleFrequency);
            s.maxRate = std::max(s.maxRate, r.MaximumSampleFrequency);
            first = false;
        }
        out.push_back(std::move(s));
    }
    return out;
}

// Picks the sound-server driver to publish the virtual microphone on. That is the preferred driver
// if it has listed devices, else the first server driver seen in listing order. On failure it
// returns an empty path and, if why is non-null, a reason.
std::string VirtualMicPath(const std::string& preferDriver, std::string* why) {
    // A server whose devices are listed is running and selected.
    std::string server;
    for (const DeviceEntry& e : CollectDevices()) {
        if (!IsServerDriver(e.driver)) continue;
        if (server.empty() || e.driver == preferDriver) server = e.driver;
        // Stops as soon as the preferred server is chosen; otherwise keeps looking for it.
        if (server == preferDriver) break;
    }
    if (server.empty()) {
        if (why) *why = "no sound server (PipeWire or JACK) is running";
        return {};
    }
    return PublishPath(server.c_str(), kVirtualMicName);
}

// Maps the desktop's default output and input to friendly names. The first server row, in kDrivers
// order, that has listed devices and whose Defaults returns true supplies the default paths.
// Otherwise the ALSA "default" paths are used. A default whose path is not listed leaves that name
// empty.
DesktopDefaults DesktopDefaultDevices() {
    const std::vector<DeviceEntry> all = CollectDevices();
    std::string render, capture;
    for (const DriverRow& d : kDrivers) {
        const bool listed = std::any_of(all.begin(), all.end(), [&](const DeviceEntry& e) { return e.driver == d.name; });
        if (d.kind == DriverKind::kServer && listed && d.driver().Defaults(&render, &capture)) break;
    }
    // Fills only what the servers left empty, so a server may supply just one side.
    if (render.empty()) render = "alsa:render:default";
    if (capture.empty()) capture = "alsa:capture:default";
    DesktopDefaults out;
    for (const DeviceEntry& e : all) {
        // The first matching entry wins if paths repeat.
        if (e.render && e.path == render && out.output.empty()) out.output = e.friendlyName;
        if (!e.render && e.path == capture && out.input.empty()) out.input = e.friendlyName;
    }
    return out;
}

// Compares the part before the first colon; a path with no colon is tested as a whole.
bool IsSoundServerDevice(const std::string& path) {
    return IsServerDriver(path.substr(0, path.find(':')));
}

DeviceOrigin OriginOfDevice(const std::string& path) {
    Driver* driver = DriverOfPath(path);
    // Paths with no known driver yield a default-constructed origin.
    return driver ? driver->Origin(path) : DeviceOrigin{};
}

namespace {
// Guards g_unanswered, which the two functions below share.
std::mutex g_unansweredMutex;
std::vector<std::string> g_unanswered;
} // namespace

// Records a server name once; repeated notes of the same server are ignored until the list is
// taken.
void NoteUnansweredServer(const std::string& server) {
    std::lock_guard lock(g_unansweredMutex);
    if (std::find(g_unanswered.begin(), g_unanswered.end(), server) == g_unanswered.end())
        g_unanswered.push_back(server);
}

// Returns the names gathered so far and empties the list in one locked step, so each note is
// delivered at most once.
std::vector<std::string> TakeUnansweredServers() {
    std::lock_guard lock(g_unansweredMutex);
    return std::exchange(g_unanswered, {});
}

// Resets *out first, so fields the pin does not fill read as defaults.
bool GetPinDiagnostics(void* pinHandle, PinDiagnostics* out) {
    auto pin = LookupAs<PinObject>(pinHandle);
    if (!pin || !out) return false;
    *out = PinDiagnostics{};
    pin->Diagnostics(*out);
    return true;
}

// False for an unknown handle, a null frames pointer, or when the pin reports no count.
bool GetPinBufferedFrames(void* pinHandle, uint32_t* frames) {
    auto pin = LookupAs<PinObject>(pinHandle);
    return pin && frames && pin->BufferedFrames(*frames);
}

} // namespace ksp

using namespace ksp;

// ---- filters and requests --------------------------------------------------------

HANDLE CreateFileA(const char* path, DWORD, DWORD, void*, DWORD, DWORD, HANDLE) {
    // The driver is chosen by the "<driver>:" prefix; unrecognised paths fail as not found.
    Driver* driver = path ? DriverOfPath(path) : nullptr;
    if (!driver) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::shared_ptr<FilterObject> filter;
    DWORD err = driver->Open(path, &filter);
    if (err != ERROR_SUCCESS || !filter) {
        // A driver that reports success but returns no filter is treated as a general failure.
        SetLastError(err ? err : ERROR_GEN_FAILURE);
        return INVALID_HANDLE_VALUE;
    }
    return RegisterHandle(filter);
}

// Sets the thread's last error and returns FALSE, the Win32 failure convention of the BOOL
// functions below.
static BOOL Fail(DWORD err) {
    SetLastError(err);
    return FALSE;
}

// Pin handles answer only the connection-state property, for both get and set. On set, the new
// state is read from the output buffer.
static BOOL PinProperty(PinObject& pin, const void* in, DWORD inSize, void* out, DWORD outSize,
                        DWORD* bytes) {
    if (!in || inSize < sizeof(KSPROPERTY)) return Fail(ERROR_INVALID_PARAMETER);
    KSPROPERTY prop;
    std::memcpy(&prop, in, sizeof prop);
    if (!(prop.Set == KSPROPSETID_Connection) || prop.Id != KSPROPERTY_CONNECTION_STATE)
        return Fail(ERROR_NOT_FOUND);
    if (outSize < sizeof(KSSTATE) || !out) {
        // An outSize of 0 is answered as a size query.
        if (outSize == 0 && bytes) *bytes = sizeof(KSSTATE);
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    if (prop.Flags & KSPROPERTY_TYPE_SET) {
        KSSTATE s;
        std::memcpy(&s, out, sizeof s);
        // Only the four states from STOP to RUN are accepted.
        if (s < KSSTATE_STOP || s > KSSTATE_RUN) return Fail(ERROR_INVALID_PARAMETER);
        DWORD err = pin.SetState(s);
        if (err) return Fail(err);
        return TRUE;
    }
    KSSTATE s = pin.GetState();
    std::memcpy(out, &s, sizeof s);
    if (bytes) *bytes = sizeof s;
    return TRUE;
}

// Dispatches by handle type. Filter handles take only property requests; pin handles take the
// connection-state property and read and write stream requests.
BOOL DeviceIoControl(HANDLE handle, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
                     DWORD* bytes, OVERLAPPED* overlapped) {
    DWORD local = 0;
    // A local counter lets the rest of the function always write through bytes.
    if (!bytes) bytes = &local;
    *bytes = 0;
    auto object = LookupHandle(handle);
    if (!object) return Fail(ERROR_INVALID_HANDLE);
    if (auto filter = std::dynamic_pointer_cast<FilterObject>(object)) {
        if (code != IOCTL_KS_PROPERTY) return Fail(ERROR_NOT_SUPPORTED);
        const FilterDescription& d = filter->Description();
        DWORD err = AnswerFilterProperty(d, in, inSize, out, outSize, bytes);
        // With pending set, this mimics asynchronous completion. The caller sees FALSE with
        // ERROR_IO_PENDING, the byte count moves into InternalHigh, and the event is already
        // signalled.
        if (err == ERROR_SUCCESS && d.pending && overlapped) {
            // Completes "later": the answer is in place before the event is signalled.
            overlapped->Internal = 0;
            overlapped->InternalHigh = *bytes;
            *bytes = 0;
            ::SetEvent(overlapped->hEvent);
            return Fail(ERROR_IO_PENDING);
        }
        return err ? Fail(err) : TRUE;
    }
    auto pin = std::dynamic_pointer_cast<PinObject>(object);
    if (!pin) return Fail(ERROR_INVALID_HANDLE);
    if (code == IOCTL_KS_PROPERTY) return PinProperty(*pin, in, inSize, out, outSize, bytes);
    if (code != IOCTL_KS_READ_STREAM && code != IOCTL_KS_WRITE_STREAM) return Fail(ERROR_NOT_SUPPORTED);
    // The header must reach at least up to OptionsFlags; shorter buffers cannot hold the fields
    // the request reads.
    constexpr DWORD minHeader = offsetof(KSSTREAM_HEADER, OptionsFlags);
    if (!out || outSize < minHeader || !overlapped || !overlapped->hEvent)
        return Fail(ERROR_INVALID_PARAMETER);
    StreamRequest r;
    r.header = static_cast<KSSTREAM_HEADER*>(out);
    r.overlapped = overlapped;
    r.read = code == IOCTL_KS_READ_STREAM;
    // A null data pointer is allowed only for a zero-length transfer.
    if (!r.header->Data && r.Length() > 0) return Fail(ERROR_INVALID_PARAMETER);
    overlapped->Internal = ERROR_IO_PENDING;
    overlapped->InternalHigh = 0;
    ::ResetEvent(overlapped->hEvent); // as on Windows: a queued request's event is clear until it completes
    DWORD err = pin->Submit(r);
    // Returns FALSE in every case. Submit's result becomes the last error, so callers read the
    // outcome from GetLastError and the OVERLAPPED.
    return Fail(err);
}

// Resolves only the exact pair "ksuser.dll" / "KsCreatePin"; any other library or symbol gives
// null.
KsCreatePinFunction KsLookupCreatePin(const char* library, const char* symbol) {
    if (!library || !symbol || std::strcmp(library, "ksuser.dll") != 0 ||
        std::strcmp(symbol, "KsCreatePin") != 0)
        return nullptr;
    return &KsCreatePin;
}

DWORD KsCreatePin(HANDLE filterHandle, KSPIN_CONNECT* connect, DWORD, HANDLE* pinHandle) {
    auto filter = LookupAs<FilterObject>(filterHandle);
    if (!filter) return ERROR_INVALID_HANDLE;
    if (!connect || !pinHandle) return ERROR_INVALID_PARAMETER;
    KSDATAFORMAT df;
    std::memcpy(&df, reinterpret_cast<BYTE*>(connect) + sizeof(KSPIN_CONNECT), sizeof df);
    // Bounds the declared format size before it is used to size the connect buffer passed on. The
    // format is read from just after KSPIN_CONNECT.
    if (df.FormatSize < sizeof(KSDATAFORMAT) || df.FormatSize > 4096) return ERROR_INVALID_PARAMETER;
    // The buffer length handed to CreatePin, e.g. a 64-byte format adds 64 to
    // sizeof(KSPIN_CONNECT).
    DWORD size = sizeof(KSPIN_CONNECT) + df.FormatSize;
    const FilterDescription& d = filter->Description();
    if (connect->PinId >= d.pins.size()) return ERROR_NOT_FOUND;
    // Only the standard interface set, up to looped streaming, and the standard medium set are
    // accepted.
    if (!(connect->Interface.Set == KSINTERFACESETID_Standard) ||
        connect->Interface.Id > KSINTERFACE_STANDARD_LOOPED_STREAMING ||
        !(connect->Medium.Set == KSMEDIUMSETID_Standard))
        return ERROR_NOT_SUPPORTED;
    if (connect->PinToHandle != 0) return ERROR_NOT_SUPPORTED; // pins connect only to the application
    std::shared_ptr<PinObject> pin;
    // The filter builds the pin; a success code with a null pin is reported as a general failure.
    DWORD err = filter->CreatePin(connect, size, &pin);
    if (err) return err;
    if (!pin) return ERROR_GEN_FAILURE;
    *pinHandle = RegisterHandle(pin);
    return ERROR_SUCCESS;
}

// ---- device-interface registry ---------------------------------------------------

HDEVINFO SetupDiGetClassDevsA(const GUID* category, const char*, void*, DWORD flags) {
    // Only device-interface enumeration with a category is supported. The set holds the devices of
    // that category as listed at this moment, and later changes do not show in it.
    if (!category || !(flags & DIGCF_DEVICEINTERFACE)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    auto set = std::make_shared<DeviceInfoSet>();
    for (DeviceEntry& e : CollectDevices())
        if (e.category == *category) set->entries.push_back(std::move(e));
    return RegisterHandle(set);
}

// Finds the index-th entry matching category and stores its position in Reserved, where EntryOf
// finds it. For example, index 1 gives the second match; past the end, ERROR_NO_MORE_ITEMS.
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO setHandle, SP_DEVINFO_DATA*, const GUID* category, DWORD index,
                                 SP_DEVICE_INTERFACE_DATA* data) {
    auto set = LookupAs<DeviceInfoSet>(setHandle);
    if (!set) return Fail(ERROR_INVALID_HANDLE);
    if (!category || !data || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA))
        return Fail(ERROR_INVALID_PARAMETER);
    DWORD seen = 0;
    for (size_t i = 0; i < set->entries.size(); ++i) {
        if (!(set->entries[i].category == *category)) continue;
        if (seen++ == index) {
            data->InterfaceClassGuid = *category;
            data->Flags = SPINT_ACTIVE;
            data->Reserved = static_cast<uint32_t>(i);
            return TRUE;
        }
    }
    return Fail(ERROR_NO_MORE_ITEMS);
}

// Resolves interface data back to its entry through Reserved, rejecting a wrong cbSize or an
// out-of-range index.
static const DeviceEntry* EntryOf(const DeviceInfoSet& set, const SP_DEVICE_INTERFACE_DATA* data) {
    if (!data || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA) || data->Reserved >= set.entries.size())
        return nullptr;
    return &set.entries[data->Reserved];
}

BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO setHandle, SP_DEVICE_INTERFACE_DATA* data,
                                      SP_DEVICE_INTERFACE_DETAIL_DATA_A* detail, DWORD detailSize,
                                      DWORD* requiredSize, SP_DEVINFO_DATA* device) {
    auto set = LookupAs<DeviceInfoSet>(setHandle);
    if (!set) return Fail(ERROR_INVALID_HANDLE);
    const DeviceEntry* e = EntryOf(*set, data);
    if (!e) return Fail(ERROR_INVALID_PARAMETER);
    // Bytes up to DevicePath, plus the path and its NUL. A 15-character path needs the offset plus
    // 16.
    DWORD needed =
        static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + e->path.size() + 1);
    // Written before the buffer checks, so a call with no detail buffer still learns the size and
    // fails with ERROR_INSUFFICIENT_BUFFER.
    if (requiredSize) *requiredSize = needed;
    if (!detail || detail->cbSize != 5)
        return Fail(detail ? ERROR_INVALID_PARAMETER : ERROR_INSUFFICIENT_BUFFER);
    if (detailSize < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(detail->DevicePath, e->path.c_str(), e->path.size() + 1);
    if (device) {
        if (device->cbSize != sizeof(SP_DEVINFO_DATA)) return Fail(ERROR_INVALID_PARAMETER);
        device->ClassGuid = KSCATEGORY_AUDIO;
        // DevInst is the entry index plus one, so it is never zero; Reserved keeps the index
        // itself.
        device->DevInst = data->Reserved + 1;
        device->Reserved = data->Reserved;
    }
    return TRUE;
}

// Looks up the entry's alias for another category. The alias keeps the same Reserved index, so it
// resolves to the same entry in later calls.
BOOL SetupDiGetDeviceInterfaceAlias(HDEVINFO setHandle, SP_DEVICE_INTERFACE_DATA* data,
                                    const GUID* aliasCategory, SP_DEVICE_INTERFACE_DATA* alias) {
    auto set = LookupAs<DeviceInfoSet>(setHandle);
    if (!set) return Fail(ERROR_INVALID_HANDLE);
    const DeviceEntry* e = EntryOf(*set, data);
    if (!e || !aliasCategory || !alias || alias->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA))
        return Fail(ERROR_INVALID_PARAMETER);
    for (const InterfaceAlias& a : e->aliases) {
        if (a.category == *aliasCategory) {
            alias->InterfaceClassGuid = a.category;
            alias->Flags = a.flags;
            alias->Reserved = data->Reserved;
            return TRUE;
        }
    }
    return Fail(ERROR_NO_SUCH_DEVICE);
}

HKEY SetupDiOpenDeviceInterfaceRegKey(HDEVINFO setHandle, SP_DEVICE_INTERFACE_DATA* data, DWORD, DWORD) {
    auto set = LookupAs<DeviceInfoSet>(setHandle);
    const DeviceEntry* e = set ? EntryOf(*set, data) : nullptr;
    if (!e) {
        SetLastError(set ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return INVALID_HANDLE_VALUE;
    }
    // Entries without a registry key fail as not found, as if the key were absent.
    if (!e->hasKey) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    auto key = std::make_shared<RegistryKey>();
    key->friendlyName = e->friendlyName;
    return RegisterHandle(key);
}

// Closes only handles that are device-info sets; other handle kinds are rejected.
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) {
    if (!LookupAs<DeviceInfoSet>(set)) return Fail(ERROR_INVALID_HANDLE);
    return CloseHandle(set);
}

// Serves only "FriendlyName" as REG_SZ with its NUL, e.g. "Speakers" needs 9 bytes. A null data
// pointer asks for the size; a short buffer gets the size and ERROR_MORE_DATA.
LONG RegQueryValueExA(HKEY keyHandle, const char* name, DWORD*, DWORD* type, BYTE* data, DWORD* size) {
    auto key = LookupAs<RegistryKey>(keyHandle);
    if (!key) return ERROR_INVALID_HANDLE;
    if (!name || std::strcmp(name, "FriendlyName") != 0) return ERROR_FILE_NOT_FOUND;
    DWORD needed = static_cast<DWORD>(key->friendlyName.size() + 1);
    if (type) *type = REG_SZ;
    // Without a size pointer, only a pure type query (no data) can succeed.
    if (!size) return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    if (!data) {
        *size = needed;
        return ERROR_SUCCESS;
    }
    if (*size < needed) {
        *size = needed;
        return ERROR_MORE_DATA;
    }
    std::memcpy(data, key->friendlyName.c_str(), needed);
    *size = needed;
    return ERROR_SUCCESS;
}

// Rejects handles that are not registry keys; for a key it returns success whatever CloseHandle
// reports.
LONG RegCloseKey(HKEY key) {
    if (!LookupAs<RegistryKey>(key)) return ERROR_INVALID_HANDLE;
    CloseHandle(key);
    return ERROR_SUCCESS;
}
