// The simulated driver: virtual capture and render devices described by text.
#include "ks_driver.h"
#include "ks_samples.h"

#include <sndfile.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace ksp {
namespace {

// This driver's name, as kDrivers spells it.
const char* ThisDriver() {
    return DriverName(SimDriver);
}

using Clock = std::chrono::steady_clock;

// Relative file names (the device list's own, and its wav files) are the user's, from the folder
// the program was started in: taken before main, so that a plug-in changing the working folder
// cannot move them.
std::string WorkingFolder() {
    // getcwd fails for a path longer than the buffer or a folder that no longer exists. The empty
    // result then leaves every relative path as it was given.
    char buffer[4096];
    return getcwd(buffer, sizeof buffer) ? buffer : "";
}
const std::string g_startFolder = WorkingFolder();

// Absolute paths and empty paths come back unchanged, as does every path when the start folder is
// unknown. Started from /work, tone.wav becomes /work/tone.wav.
std::string FromStartFolder(const std::string& path) {
    if (path.empty() || path[0] == '/' || g_startFolder.empty()) return path;
    return g_startFolder + "/" + path;
}

// One parsed device line. The defaults here hold for keys the line leaves out. faults holds the
// plain flags that Has tests, refused holds the names from refuse=, vanishFrames holds the count
// from vanish=, and path is the unique device path built from the name and the side.
struct SimDevice {
    bool render = false;
    std::string name;
    std::string kind = "silence"; // source (capture) or sink (render)
    std::string file;
    double freq = 440.0;
    int amp = 8000;
    unsigned period = 4800;
    std::string loop;
    std::string card; // the simulated card both of its sides name
    unsigned delay = 0;
    bool paced = true;
    unsigned channels = 2;
    unsigned minRate = 8000, maxRate = 192000;
    unsigned minBits = 16, maxBits = 16;
    std::set<std::string> faults;
    std::set<std::string> refused;
    uint64_t vanishFrames = 0;
    std::string path;
    bool Has(const char* f) const { return faults.count(f) != 0; }
};

// Frames travelling from a loopback render device to its capture partner, as
// interleaved 16-bit stereo.
struct LoopRing {
    // Sample pairs, left then right, so one frame is two entries. The render pin appends at the
    // back and the capture pin takes from the front.
    std::deque<int16_t> samples;
};

// One lock for the whole simulated driver: its work is tiny and this keeps the
// loopback hand-over between two pin threads simple.
std::mutex g_mutex;
std::condition_variable g_cv;
std::string g_configText; // set in-process; empty: environment or built-in
// Set only by SetSimulatedDevices. It is false when that call was given empty text, so empty text
// restores the environment file or the built-in list.
bool g_configSet = false;
// Paths of devices that reached their vanish= frame count. List hides them and Open refuses them
// until SetSimulatedDevices clears the set.
std::set<std::string> g_vanished;
// Rings by loop= name, shared by every loopback pin naming that loop. SimPin::Init creates them on
// demand and nothing here removes them, so a ring outlives the pins that used it.
std::map<std::string, std::shared_ptr<LoopRing>> g_rings;

// Used when neither in-process text nor the environment file supplies any. The two loopback
// devices share loop builtin, and the output's delay=480 gives its partner 480 frames of silence
// first, 10 ms at 48000 Hz.
const char* kBuiltin =
    "capture name=\"Simulated Microphone (440 Hz tone)\" source=tone freq=440 amp=8000 pace=realtime\n"
    "render  name=\"Simulated Speakers (discard)\" sink=null pace=realtime\n"
    "render  name=\"Simulated Loopback Out\" sink=loopback loop=builtin delay=480 pace=realtime\n"
    "capture name=\"Simulated Loopback In\" source=loopback loop=builtin pace=realtime\n";

// Splits on unquoted spaces and tabs. Quotes toggle quoting and are dropped, so name="A B" yields
// the single token name=A B. Two quotes with nothing between them still yield an empty token,
// because they set any.
std::vector<std::string> Tokens(const std::string& line) {
    std::vector<std::string> out;
    std::string cur;
    bool quoted = false, any = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (any) out.push_back(cur);
            cur.clear();
            any = false;
        } else {
            cur += c;
            any = true;
        }
    }
    if (any) out.push_back(cur);
    return out;
}

// Accepts N or N-M in decimal: 8000-48000 gives 8000..48000 and 16 gives 16..16. It fails on
// trailing text, on a reversed range such as 48000-8000, on an upper bound of 0, and on empty
// text, where strtoul reads nothing and b is 0. On failure lo and hi are left untouched.
bool ParseRange(const std::string& v, unsigned& lo, unsigned& hi) {
    char* end = nullptr;
    unsigned long a = std::strtoul(v.c_str(), &end, 10);
    unsigned long b = a;
    if (*end == '-') b = std::strtoul(end + 1, &end, 10);
    if (*end || a > b || b == 0) return false;
    lo = static_cast<unsigned>(a);
    hi = static_cast<unsigned>(b);
    return true;
}

// Appends one SimDevice per non-blank line and stops at the first bad line. It then returns false,
// with "line N: reason" in *error when error is given; devices from earlier lines stay in out.
bool ParseConfig(const std::string& text, std::vector<SimDevice>& out, std::string* error) {
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    std::map<std::string, int> names;
    auto fail = [&](const std::string& what) {
        if (error) *error = "line " + std::to_string(lineNo) + ": " + what;
        return false;
    };
    while (std::getline(in, line)) {
        ++lineNo;
        auto hash = line.find('#');
        // A # anywhere starts a comment, even inside quotes, because it is cut before tokenizing.
        if (hash != std::string::npos) line.erase(hash);
        auto tok = Tokens(line);
        if (tok.empty()) continue;
        SimDevice d;
        if (tok[0] == "render")
            d.render = true;
        else if (tok[0] != "capture")
            return fail("expected \"render\" or \"capture\", got \"" + tok[0] + "\"");
        // Each side starts from its own default kind. source= on a render line, or sink= on a
        // capture line, matches no branch and falls through to the unknown-key error.
        d.kind = d.render ? "null" : "silence";
        for (size_t i = 1; i < tok.size(); ++i) {
            auto eq = tok[i].find('=');
            if (eq == std::string::npos) return fail("expected key=value, got \"" + tok[i] + "\"");
            std::string k = tok[i].substr(0, eq), v = tok[i].substr(eq + 1);
            if (k == "name")
                d.name = v;
            else if (k == "source" && !d.render)
                d.kind = v;
            else if (k == "sink" && d.render)
                d.kind = v;
            else if (k == "file")
                d.file = FromStartFolder(v);
            else if (k == "freq")
                d.freq = std::atof(v.c_str());
            else if (k == "amp")
                d.amp = std::atoi(v.c_str());
            else if (k == "period")
                d.period = static_cast<unsigned>(std::atoi(v.c_str()));
            else if (k == "loop")
                d.loop = v;
            else if (k == "card")
                d.card = v;
            else if (k == "delay")
                d.delay = static_cast<unsigned>(std::atoi(v.c_str()));
            else if (k == "pace") {
                if (v != "realtime" && v != "none") return fail("pace must be realtime or none");
                d.paced = v == "realtime";
            } else if (k == "channels")
                d.channels = static_cast<unsigned>(std::atoi(v.c_str()));
            else if (k == "rates") {
                if (!ParseRange(v, d.minRate, d.maxRate)) return fail("bad rates \"" + v + "\"");
            } else if (k == "bits") {
                if (!ParseRange(v, d.minBits, d.maxBits)) return fail("bad bits \"" + v + "\"");
            } else if (k == "faults") {
                // The value is comma separated. refuse=a:b adds a and b to refused, vanish=N sets
                // the frame count, and any other nonempty item becomes a flag for Has. A repeated
                // faults= key adds to the earlier one.
                std::istringstream fs(v);
                std::string f;
                while (std::getline(fs, f, ',')) {
                    if (f.rfind("refuse=", 0) == 0) {
                        std::istringstream ps(f.substr(7));
                        std::string p;
                        while (std::getline(ps, p, ':')) d.refused.insert(p);
                    } else if (f.rfind("vanish=", 0) == 0) {
                        // An unparsable count gives 0, which Run treats as never vanishing.
                        d.vanishFrames = std::strtoull(f.c_str() + 7, nullptr, 10);
                    } else if (!f.empty()) {
                        d.faults.insert(f);
                    }
                }
            } else {
                return fail("unknown key \"" + k + "\"");
            }
        }
        static const std::set<std::string> sources{"tone", "silence", "impulse", "wav", "loopback"};
        static const std::set<std::string> sinks{"null", "wav", "loopback"};
        // These checks run after all keys are read, so the order of keys on a line does not
        // matter.
        if (!(d.render ? sinks : sources).count(d.kind))
            return fail("unknown " + std::string(d.render ? "sink" : "source") + " \"" + d.kind + "\"");
        if (d.kind == "wav" && d.file.empty()) return fail("wav needs file=");
        if (d.kind == "loopback" && d.loop.empty()) return fail("loopback needs loop=");
        if (d.channels == 0 || d.channels > 8) return fail("channels must be 1..8");
        // mono overrides channels= only after the 1..8 check, so channels=9 still fails even with
        // mono set.
        if (d.Has("mono")) d.channels = 1;
        if (d.name.empty()) d.name = d.render ? "Output" : "Input";
        // A name gets the Simulated prefix unless it already starts with it, and is then cut to
        // 127 characters, prefix included.
        if (d.name.rfind("Simulated", 0) != 0) d.name = "Simulated " + d.name;
        if (d.name.size() > 127) d.name.resize(127);
        // Counted per side: a second capture named X gets a path ending in X#2, while a render X
        // keeps plain X. The friendly name itself never carries the suffix.
        int n = ++names[d.name + (d.render ? "|r" : "|c")];
        d.path = DevicePath(ThisDriver(), d.name + (n > 1 ? "#" + std::to_string(n) : ""), d.render);
        out.push_back(std::move(d));
    }
    return true;
}

// The configuration in force: in-process text, else TAVI_SIM_DEVICES, else built-in.
std::vector<SimDevice> CurrentDevices() {
    // Read and parsed again on every call, so a changed list shows up at the next List, Open or
    // Origin. The lock covers only the copy of the in-process text.
    std::string text;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_configSet) text = g_configText;
    }
    // An unset or empty variable, an unreadable file and an empty file all fall through to the
    // built-in list; only the unreadable file is reported.
    if (text.empty()) {
        const char* file = std::getenv("TAVI_SIM_DEVICES");
        if (file && *file) {
            std::ifstream in(FromStartFolder(file));
            std::stringstream ss;
            ss << in.rdbuf();
            text = ss.str();
            if (!in) std::fprintf(stderr, "tavi: cannot read TAVI_SIM_DEVICES file %s\n", file);
        }
    }
    if (text.empty()) text = kBuiltin;
    std::vector<SimDevice> devices;
    std::string error;
    // A bad list yields no devices at all, not the devices from the lines before the error.
    if (!ParseConfig(text, devices, &error)) {
        std::fprintf(stderr, "tavi: simulated devices: %s\n", error.c_str());
        devices.clear();
    }
    return devices;
}

// Builds what the filter advertises from the device's flags. Pin 0 is always the streaming pin;
// after it come, in this order, the extrasink copy, the source pin and the bridge when those flags
// are set. SimFilter::CreatePin checks formats against the device's configured values, not these
// ranges.
FilterDescription Describe(const SimDevice& d) {
    FilterDescription fd;
    fd.refused = d.refused;
    fd.sizeQueryMoreData = d.Has("moredata");
    fd.pending = d.Has("pending");
    fd.zeroNodes = d.Has("zeronodes");
    fd.nodes = {d.render ? KSNODETYPE_DAC : KSNODETYPE_ADC, KSNODETYPE_VOLUME};
    PinDescription p;
    p.communication = d.Has("both") ? KSPIN_COMMUNICATION_BOTH : KSPIN_COMMUNICATION_SINK;
    p.dataFlow = d.render ? KSPIN_DATAFLOW_IN : KSPIN_DATAFLOW_OUT;
    p.interfaces = {StandardInterface(d.Has("nointerface") ? KSINTERFACE_STANDARD_LOOPED_STREAMING
                                                           : KSINTERFACE_STANDARD_STREAMING)};
    p.mediums = {KSPIN_MEDIUM{KSMEDIUMSETID_Standard, d.Has("nomedium") ? 1u : KSMEDIUM_TYPE_ANYINSTANCE, 0}};
    if (d.Has("noranges"))
        p.ranges = {AudioRange(KSDATAFORMAT_SUBTYPE_PCM, d.channels, 1, 1, 1, 1)};
    else
        p.ranges = {
            AudioRange(KSDATAFORMAT_SUBTYPE_PCM, d.channels, d.minBits, d.maxBits, d.minRate, d.maxRate)};
    if (d.Has("badranges")) p.ranges[0].DataRange.FormatSize = 100000; // claims to run far past the answer
    p.category = d.render ? KSNODETYPE_SPEAKER : KSNODETYPE_MICROPHONE;
    p.name = d.render ? "Playback" : "Capture";
    fd.pins.push_back(p);
    if (d.Has("extrasink")) {
        // A copy of pin 0 under a second name, still able to stream.
        PinDescription q = p;
        q.name += " 2";
        fd.pins.push_back(q);
    }
    if (d.Has("sourcepin")) {
        PinDescription q = p;
        q.communication = KSPIN_COMMUNICATION_SOURCE;
        // With streams false, CreatePin refuses this pin.
        q.streams = false;
        fd.pins.push_back(q);
    }
    if (d.Has("bridge")) {
        PinDescription q = p;
        q.communication = KSPIN_COMMUNICATION_BRIDGE;
        // The bridge runs opposite to the streaming pin and offers no interface and no range.
        q.dataFlow = d.render ? KSPIN_DATAFLOW_OUT : KSPIN_DATAFLOW_IN;
        q.interfaces.clear();
        q.ranges.clear();
        q.name = "Bridge";
        q.streams = false;
        fd.pins.push_back(q);
    }
    return fd;
}

// One open stream on a simulated device. Init starts a worker running Run, which takes queued
// requests in order while the state is KSSTATE_RUN, then transfers and completes each one.
// SetState, Submit and Shutdown change the queue and the state under g_mutex and wake the worker
// through g_cv; loopback pins meet through the LoopRing named by loop=.
class SimPin : public PinObject {
public:
    SimPin(const SimDevice& d, const PcmFormat& f, const WAVEFORMATEXTENSIBLE& w, ULONG interfaceId)
        : dev_(d), fmt_(f), wave_(w), interfaceId_(interfaceId) {}

    // Must run before the pin is used: it binds the ring or opens the file, and only then starts
    // the worker. A render pin refills the shared ring with delay frames of silence, replacing
    // whatever an earlier pin left there; delay=480 gives 960 zero samples.
    DWORD Init() {
        if (dev_.kind == "loopback") {
            std::lock_guard<std::mutex> lock(g_mutex);
            auto& ring = g_rings[dev_.loop];
            if (!ring) ring = std::make_shared<LoopRing>();
            ring_ = ring;
            if (dev_.render) ring_->samples.assign(static_cast<size_t>(dev_.delay) * 2, 0);
        }
        if (dev_.kind == "wav") {
            SF_INFO info{};
            if (dev_.render) {
                info.samplerate = static_cast<int>(fmt_.rate);
                info.channels = static_cast<int>(fmt_.channels);
                info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
                // Written as 16-bit PCM at the stream's rate and channel count.
                file_ = sf_open(dev_.file.c_str(), SFM_WRITE, &info);
            } else {
                // The file's rate is not compared with the stream's. Its channel count sets the
                // read stride in Transfer.
                file_ = sf_open(dev_.file.c_str(), SFM_READ, &info);
                fileChannels_ = info.channels;
            }
            // No thread has started yet, so the destructor's Shutdown finds nothing to join.
            if (!file_) return ERROR_FILE_NOT_FOUND;
        }
        thread_ = std::thread([this] { Run(); });
        return ERROR_SUCCESS;
    }

    // Both paths end in Shutdown, whose work runs only once.
    ~SimPin() override { Shutdown(); }
    void OnClose() override { Shutdown(); }

    // nostate is answered before the lock is taken. Any state other than KSSTATE_RUN stops the
    // pace clock, so after a pause Run restarts the clock from the current time instead of
    // counting the pause as lateness.
    DWORD SetState(KSSTATE s) override {
        if (dev_.Has("nostate")) return ERROR_NOT_SUPPORTED;
        std::lock_guard<std::mutex> lock(g_mutex);
        if (gone_) return ERROR_DEVICE_NOT_CONNECTED;
        if (s == KSSTATE_STOP) {
            // Stopping aborts every queued request; pausing keeps them queued for the next run.
            CancelAll(ERROR_OPERATION_ABORTED);
            // A stopped output plays nothing into the loop: it holds only its own delay again, as
            // at the start, whatever the stream had queued in it.
            if (ring_ && dev_.render) ring_->samples.assign(static_cast<size_t>(dev_.delay) * 2, 0);
        }
        if (s != KSSTATE_RUN) clockRunning_ = false;
        state_ = s;
        g_cv.notify_all();
        return ERROR_SUCCESS;
    }

    KSSTATE GetState() override {
        std::lock_guard<std::mutex> lock(g_mutex);
        return state_;
    }

    DWORD Submit(const StreamRequest& r) override {
        // A capture pin accepts only reads and a render pin only writes.
        if (r.read == dev_.render) return ERROR_NOT_SUPPORTED;
        if (dev_.Has(r.read ? "noread" : "nowrite")) return ERROR_GEN_FAILURE;
        std::lock_guard<std::mutex> lock(g_mutex);
        if (gone_) return ERROR_DEVICE_NOT_CONNECTED;
        queue_.push_back(r);
        g_cv.notify_all();
        // Success is always pending; the worker completes the request later through
        // CompleteRequest.
        return ERROR_IO_PENDING;
    }

    void Diagnostics(PinDiagnostics& d) override {
        std::lock_guard<std::mutex> lock(g_mutex);
        d.path = dev_.path;
        d.state = state_;
        d.interfaceId = interfaceId_;
        d.format = wave_;
        d.frames = frames_;
        d.xruns = xruns_;
        d.gone = gone_;
    }

private:
    // quit_ makes the body run once. The join waits until the lock is released, because Run holds
    // g_mutex except while waiting, and the file is closed only after the join so that Transfer
    // cannot touch it.
    void Shutdown() {
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            if (quit_) return;
            quit_ = true;
            CancelAll(ERROR_OPERATION_ABORTED);
            g_cv.notify_all();
        }
        if (thread_.joinable()) thread_.join();
        if (file_) sf_close(file_);
        file_ = nullptr;
    }

    // Caller holds g_mutex. Clearing scheduled_ gives the next request at the head its own
    // lateness check.
    void CancelAll(DWORD error) {
        for (auto& r : queue_) CompleteRequest(r, error);
        queue_.clear();
        scheduled_ = nullptr;
    }

    // Holds g_mutex for the whole loop except inside waits, so each transfer, ring traffic
    // included, runs one at a time across all simulated pins. Every wake-up rechecks quit_, the
    // state and the queue from the top.
    void Run() {
        std::unique_lock<std::mutex> lock(g_mutex);
        while (!quit_) {
            if (state_ != KSSTATE_RUN || queue_.empty() || gone_) {
                g_cv.wait(lock);
                continue;
            }
            StreamRequest& r = queue_.front();
            ULONG frames = Frames(r.Length(), fmt_);
            // A paced request completes when its last frame would have played: at clockStart_ plus
            // the duration of all frames done so far plus its own. At 48000 Hz, a 480-frame
            // request after 4800 done frames is due 110 ms after clockStart_.
            if (dev_.paced) {
                auto now = Clock::now();
                if (!clockRunning_) {
                    clockRunning_ = true;
                    clockStart_ = now;
                    clockFrames_ = 0;
                }
                if (scheduled_ != r.header) {
                    // Lateness is judged once per request, when it reaches the head.
                    scheduled_ = r.header;
                    // A request that reaches the head more than 20 ms plus its own length behind
                    // the clock counts one xrun. The clock is then moved so the stream carries on
                    // from now without trying to catch up.
                    auto slack = std::chrono::milliseconds(20) + Duration(frames);
                    if (now > clockStart_ + Duration(clockFrames_) + slack) {
                        ++xruns_;
                        clockStart_ = now - Duration(clockFrames_);
                    }
                }
                auto due = clockStart_ + Duration(clockFrames_ + frames);
                if (now < due) {
                    g_cv.wait_until(lock, due);
                    continue;
                }
            } else if (!dev_.render && ring_ && ring_->samples.size() < size_t(frames) * 2) {
                g_cv.wait(lock); // unpaced loopback: the played frames have not arrived yet
                continue;
            }
            Transfer(r, frames);
            clockFrames_ += frames;
            frames_ += frames;
            StreamRequest done = r;
            queue_.pop_front();
            scheduled_ = nullptr;
            // Once the total reaches vanish=, the request that crossed it keeps its transferred
            // data but completes with ERROR_DEVICE_NOT_CONNECTED. The rest are aborted the same
            // way, and later SetState and Submit calls fail.
            if (dev_.vanishFrames && frames_ >= dev_.vanishFrames) {
                gone_ = true;
                g_vanished.insert(dev_.path);
                CompleteRequest(done, ERROR_DEVICE_NOT_CONNECTED);
                CancelAll(ERROR_DEVICE_NOT_CONNECTED);
            } else {
                CompleteRequest(done, ERROR_SUCCESS);
            }
            g_cv.notify_all(); // a loopback partner may be waiting for these frames
        }
    }

    // Converts frames to time at the stream rate: 4800 frames at 48000 Hz is 100 ms.
    Clock::duration Duration(uint64_t frames) const {
        return std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(double(frames) / fmt_.rate));
    }

    // Moves samples of fmt_.bits width through the request buffer, always by way of 16-bit values,
    // and fills the whole request.
    void Transfer(StreamRequest& r, ULONG frames) {
        BYTE* p = r.Data();
        const unsigned step = fmt_.bits / 8;
        if (dev_.render) {
            std::vector<int16_t> block(size_t(frames) * fmt_.channels);
            // Render: each sample is narrowed to 16 bits and written to the wav file if there is
            // one. It is also pushed to the ring as a stereo pair: mono is duplicated and channels
            // past the second are dropped.
            for (size_t i = 0; i < block.size(); ++i) block[i] = ReadSample16(p + i * step, fmt_);
            if (file_) sf_writef_short(file_, block.data(), frames);
            if (ring_) {
                for (ULONG i = 0; i < frames; ++i) {
                    const int16_t* fr = &block[size_t(i) * fmt_.channels];
                    ring_->samples.push_back(fr[0]);
                    ring_->samples.push_back(fmt_.channels > 1 ? fr[1] : fr[0]);
                }
            }
        } else {
            // Read on the +-1.0 scale: libsndfile hands float and double files to a 16-bit read
            // unscaled (a sample of 0.5 would become 0 or 1).
            std::vector<float> in;
            if (file_) {
                // Zero-filled first, so frames read past the file's end stay silent.
                in.assign(size_t(frames) * fileChannels_, 0.0f);
                sf_readf_float(file_, in.data(), frames); // past the end: silence
            }
            bool shortfall = false;
            for (ULONG i = 0; i < frames; ++i) {
                // source=silence matches no branch below and keeps these zeros.
                int16_t frame[2] = {0, 0};
                if (dev_.kind == "tone") {
                    // position_ runs on across requests, so the tone's phase is continuous. With
                    // freq 440 and amp 8000 at 48000 Hz, position 0 gives 0 and position 27 gives
                    // about 7999.
                    double v = dev_.amp * std::sin(2.0 * M_PI * dev_.freq * double(position_) / fmt_.rate);
                    frame[0] = frame[1] = static_cast<int16_t>(std::lround(v));
                } else if (dev_.kind == "impulse") {
                    // One sample of amp every period frames from the start of the stream: period
                    // 4800 at 48000 Hz clicks every 100 ms, and period 0 gives silence.
                    frame[0] = frame[1] =
                        (dev_.period && position_ % dev_.period == 0) ? int16_t(dev_.amp) : 0;
                } else if (file_) {
                    frame[0] = Sample16FromUnit(in[size_t(i) * fileChannels_]);
                    frame[1] =
                        fileChannels_ > 1 ? Sample16FromUnit(in[size_t(i) * fileChannels_ + 1]) : frame[0];
                } else if (ring_) {
                    // A short ring leaves the frame silent and counts one xrun for the whole
                    // request, however many frames were missing.
                    if (ring_->samples.size() >= 2) {
                        frame[0] = ring_->samples.front();
                        ring_->samples.pop_front();
                        frame[1] = ring_->samples.front();
                        ring_->samples.pop_front();
                    } else {
                        shortfall = true;
                    }
                }
                ++position_;
                // Channels past the second repeat the right sample, and a mono stream takes only
                // the left.
                for (unsigned c = 0; c < fmt_.channels; ++c)
                    WriteSample16(p + (size_t(i) * fmt_.channels + c) * step, fmt_, frame[c > 0 ? 1 : 0]);
            }
            if (shortfall) ++xruns_;
        }
        r.done = frames * fmt_.frameBytes;
    }

    SimDevice dev_;
    PcmFormat fmt_;
    WAVEFORMATEXTENSIBLE wave_;
    ULONG interfaceId_;
    std::thread thread_;
    RequestQueue queue_;
    KSSTATE state_ = KSSTATE_STOP;
    bool quit_ = false;
    bool gone_ = false;
    uint64_t frames_ = 0;
    uint32_t xruns_ = 0;
    uint64_t position_ = 0;
    bool clockRunning_ = false;
    Clock::time_point clockStart_;
    uint64_t clockFrames_ = 0;
    KSSTREAM_HEADER* scheduled_ = nullptr;
    std::shared_ptr<LoopRing> ring_;
    SNDFILE* file_ = nullptr;
    int fileChannels_ = 1;
};

// Holds one device for its open filter. desc_ is fixed at construction from Describe, and each
// CreatePin builds and starts a SimPin for a connection that passes the device's checks.
class SimFilter : public FilterObject {
public:
    explicit SimFilter(const SimDevice& d) : dev_(d), desc_(Describe(d)) {}
    const FilterDescription& Description() const override { return desc_; }

    DWORD CreatePin(const KSPIN_CONNECT* connect, DWORD size, std::shared_ptr<PinObject>* pin) override {
        const PinDescription& pd = desc_.pins[connect->PinId];
        if (!pd.streams) return ERROR_NOT_SUPPORTED;
        PcmFormat f;
        WAVEFORMATEXTENSIBLE w;
        if (!DecodeWaveFormat(connect, size, &f, &w)) return ERROR_BAD_FORMAT;
        // What the device really takes, whatever its ranges claim.
        auto real = AudioRange(KSDATAFORMAT_SUBTYPE_PCM, dev_.channels, dev_.minBits, dev_.maxBits,
                               dev_.minRate, dev_.maxRate);
        // Float formats are always refused, and the configured channels, bits and rates apply even
        // when noranges or badranges changed what was advertised.
        if (f.isFloat || !RangesAdmit({real}, f)) return ERROR_BAD_FORMAT;
        if (f.channels == 2 && dev_.Has("nostereo")) return ERROR_NOT_SUPPORTED;
        if (f.extensible && dev_.Has("noext")) return ERROR_NOT_SUPPORTED;
        auto p = std::make_shared<SimPin>(dev_, f, w, connect->Interface.Id);
        // An Init failure, such as a wav file that will not open, is returned and the new pin is
        // dropped.
        DWORD err = p->Init();
        if (err) return err;
        *pin = p;
        return ERROR_SUCCESS;
    }

private:
    SimDevice dev_;
    FilterDescription desc_;
};

// Each method reads the current list again, so all three see the same devices and paths as of the
// last configuration change.
class SimDriverImpl : public Driver {
public:
    // Vanished devices are left out. The ranges come from pin 0 of Describe, so noranges and
    // badranges show here too.
    void List(std::vector<DeviceEntry>& out) override {
        for (const SimDevice& d : CurrentDevices()) {
            {
                std::lock_guard<std::mutex> lock(g_mutex);
                if (g_vanished.count(d.path)) continue;
            }
            DeviceEntry e;
            e.path = d.path;
            e.friendlyName = d.name;
            e.hasKey = !d.Has("nokey");
            e.driver = ThisDriver();
            e.render = d.render;
            e.ranges = Describe(d).pins[0].ranges;
            // noalias lists no alias; aliasremoved flags the category alias as removed as well as
            // active.
            if (!d.Has("noalias"))
                e.aliases.push_back({d.render ? KSCATEGORY_RENDER : KSCATEGORY_CAPTURE,
                                     d.Has("aliasremoved") ? SPINT_ACTIVE | SPINT_REMOVED : SPINT_ACTIVE});
            out.push_back(std::move(e));
        }
    }

    // The vanished test comes before noopen, so a vanished device reports ERROR_FILE_NOT_FOUND.
    // Each open builds a new filter from a copy of the device.
    DWORD Open(const std::string& path, std::shared_ptr<FilterObject>* filter) override {
        for (const SimDevice& d : CurrentDevices()) {
            if (d.path != path) continue;
            {
                std::lock_guard<std::mutex> lock(g_mutex);
                if (g_vanished.count(d.path)) return ERROR_FILE_NOT_FOUND;
            }
            if (d.Has("noopen")) return ERROR_ACCESS_DENIED;
            *filter = std::make_shared<SimFilter>(d);
            return ERROR_SUCCESS;
        }
        return ERROR_FILE_NOT_FOUND;
    }

    // Returns a card label and the device name, or an empty result for an unknown path. In the
    // built-in list, both loopback devices give the driver name followed by "loop builtin".
    DeviceOrigin Origin(const std::string& path) override {
        for (const SimDevice& d : CurrentDevices()) {
            if (d.path != path) continue;
            // A card named by card=, else a loopback pair's loop, else the device's own name:
            // a capture and a render device of one name are one simulated card.
            std::string card = !d.card.empty() ? d.card : !d.loop.empty() ? "loop " + d.loop : d.name;
            return {std::string(ThisDriver()) + " " + card, d.name};
        }
        return {};
    }
};

} // namespace

Driver& SimDriver() {
    static SimDriverImpl driver;
    return driver;
}

// Validates the text first, so a bad list leaves the current configuration untouched. Empty text
// is accepted and sends CurrentDevices back to the environment file or the built-in list, and any
// accepted text brings vanished devices back.
bool SetSimulatedDevices(const std::string& text, std::string* error) {
    std::vector<SimDevice> devices;
    if (!ParseConfig(text, devices, error)) return false;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_configText = text;
        g_configSet = !text.empty();
        g_vanished.clear();
    }
    NoteDevicesChanged();
    return true;
}

const char* BuiltinSimulatedDevices() {
    return kBuiltin;
}

} // namespace ksp
