// The ALSA driver: every PCM that opens becomes a render and/or a capture filter
// with one streaming pin. Each pin instance owns a non-blocking PCM and an I/O
// thread that waits in poll() on the PCM and on a wake-up descriptor, so state
// changes and closing never wait for the device.
#include "ks_driver.h"

#include "../trace.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <sstream>
#include <thread>

namespace ksp {
namespace {

// This driver's name, as kDrivers spells it.
const char* ThisDriver() {
    return DriverName(AlsaDriver);
}

struct Candidate {
    std::string pcm;
    std::string friendly;
    bool playback = true, capture = true;
};

// PCMs that only reshape another device or that nobody wants to pick. "jack"
// and "oss" are left out too: probing them starts or looks for servers and
// devices with loud side effects; name them in TAVI_ALSA_PCMS to use them.
bool IsHelperPcm(const std::string& name) {
    static const char* prefixes[] = {
        "null",       "hw:",       "plughw:", "sysdefault", "front",  "rear",      "center_lfe", "side",
        "surround",   "iec958",    "hdmi",    "dmix",       "dsnoop", "usbstream", "default",    "lavrate",
        "samplerate", "speexrate", "upmix",   "vdownmix",   "speex",  "a52",       "oss",        "jack"};
    for (const char* p : prefixes)
        if (name.rfind(p, 0) == 0) return true;
    return false;
}

std::string FirstLine(const char* s) {
    std::string t = s ? s : "";
    auto nl = t.find('\n');
    if (nl != std::string::npos) t.erase(nl);
    return t;
}

std::vector<Candidate> Candidates() {
    std::vector<Candidate> out;
    // TAVI_ALSA_PCMS="pcm=Friendly name;pcm2=Other name" lists exactly these PCMs.
    if (const char* list = std::getenv("TAVI_ALSA_PCMS")) {
        std::istringstream in(list);
        std::string item;
        while (std::getline(in, item, ';')) {
            if (item.empty()) continue;
            auto eq = item.find('=');
            Candidate c;
            c.pcm = item.substr(0, eq);
            c.friendly = eq == std::string::npos ? c.pcm : item.substr(eq + 1);
            out.push_back(c);
        }
        return out;
    }
    out.push_back({"default", "Default sound device", true, true});
    void** hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) == 0) {
        for (void** h = hints; *h; ++h) {
            char* name = snd_device_name_get_hint(*h, "NAME");
            char* desc = snd_device_name_get_hint(*h, "DESC");
            char* ioid = snd_device_name_get_hint(*h, "IOID");
            if (name && std::string(name) == "default" && desc) {
                // e.g. "Default ALSA Output (currently PipeWire Media Server)"
                out[0].friendly = FirstLine(desc);
            } else if (name && !IsHelperPcm(name)) {
                Candidate c{name, FirstLine(desc), true, true};
                if (c.friendly.empty()) c.friendly = name;
                if (ioid) c.playback = std::string(ioid) == "Output", c.capture = !c.playback;
                out.push_back(c);
            }
            free(name);
            free(desc);
            free(ioid);
        }
        snd_device_name_free_hint(hints);
    }
    // Hardware devices by card, through the plug layer so that common formats convert.
    int card = -1;
    while (snd_card_next(&card) == 0 && card >= 0) {
        char ctlName[32];
        std::snprintf(ctlName, sizeof ctlName, "hw:%d", card);
        snd_ctl_t* ctl = nullptr;
        if (snd_ctl_open(&ctl, ctlName, 0) < 0) continue;
        snd_ctl_card_info_t* info;
        snd_ctl_card_info_alloca(&info);
        std::string cardName = snd_ctl_card_info(ctl, info) == 0 ? snd_ctl_card_info_get_name(info) : ctlName;
        std::string cardId = snd_ctl_card_info(ctl, info) == 0 ? snd_ctl_card_info_get_id(info) : "";
        int dev = -1;
        while (snd_ctl_pcm_next_device(ctl, &dev) == 0 && dev >= 0) {
            snd_pcm_info_t* pinfo;
            snd_pcm_info_alloca(&pinfo);
            Candidate c;
            c.pcm = "plughw:CARD=" + cardId + ",DEV=" + std::to_string(dev);
            c.playback = c.capture = false;
            for (auto stream : {SND_PCM_STREAM_PLAYBACK, SND_PCM_STREAM_CAPTURE}) {
                snd_pcm_info_set_device(pinfo, static_cast<unsigned>(dev));
                snd_pcm_info_set_subdevice(pinfo, 0);
                snd_pcm_info_set_stream(pinfo, stream);
                if (snd_ctl_pcm_info(ctl, pinfo) < 0) continue;
                (stream == SND_PCM_STREAM_PLAYBACK ? c.playback : c.capture) = true;
                c.friendly = cardName + ": " + snd_pcm_info_get_name(pinfo);
            }
            if (c.playback || c.capture) out.push_back(c);
        }
        snd_ctl_close(ctl);
    }
    return out;
}

struct FormatBits {
    snd_pcm_format_t format;
    unsigned bits;
    bool isFloat;
};
const FormatBits kFormats[] = {{SND_PCM_FORMAT_U8, 8, false},
                               {SND_PCM_FORMAT_S16_LE, 16, false},
                               {SND_PCM_FORMAT_S24_3LE, 24, false},
                               {SND_PCM_FORMAT_S32_LE, 32, false},
                               {SND_PCM_FORMAT_FLOAT_LE, 32, true}};

snd_pcm_format_t AlsaFormat(const PcmFormat& f) {
    for (const auto& k : kFormats)
        if (k.bits == f.bits && k.isFloat == f.isFloat) return k.format;
    return SND_PCM_FORMAT_UNKNOWN;
}

// Data ranges from what the hardware parameters of the device allow.
std::vector<KSDATARANGE_AUDIO> RangesOf(snd_pcm_t* pcm) {
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    std::vector<KSDATARANGE_AUDIO> out;
    if (snd_pcm_hw_params_any(pcm, hw) < 0) return out;
    unsigned maxCh = 0, minRate = 0, maxRate = 0;
    snd_pcm_hw_params_get_channels_max(hw, &maxCh);
    snd_pcm_hw_params_get_rate_min(hw, &minRate, nullptr);
    snd_pcm_hw_params_get_rate_max(hw, &maxRate, nullptr);
    if (maxCh > 32) maxCh = 32;
    if (minRate < 1000) minRate = 1000; // "any rate" devices report 1 or 4 Hz
    if (maxRate > 768000) maxRate = 768000;
    unsigned minBits = 0, maxBits = 0;
    bool hasFloat = false;
    for (const auto& k : kFormats) {
        if (snd_pcm_hw_params_test_format(pcm, hw, k.format) < 0) continue;
        if (k.isFloat) {
            hasFloat = true;
            continue;
        }
        if (!minBits) minBits = k.bits;
        maxBits = k.bits;
    }
    if (minBits)
        out.push_back(AudioRange(KSDATAFORMAT_SUBTYPE_PCM, maxCh, minBits, maxBits, minRate, maxRate));
    if (hasFloat) out.push_back(AudioRange(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, maxCh, 32, 32, minRate, maxRate));
    return out;
}

// Opens a PCM by name; "plug:NAME" wraps NAME in ALSA's converting plug layer
// without relying on the system configuration defining "plug".
int OpenPcm(snd_pcm_t** pcm, const std::string& name, bool render, int mode) {
    snd_pcm_stream_t stream = render ? SND_PCM_STREAM_PLAYBACK : SND_PCM_STREAM_CAPTURE;
    if (name.rfind("plug:", 0) != 0) return snd_pcm_open(pcm, name.c_str(), stream, mode);
    std::string slave = name.substr(5);
    if (slave.find_first_of("\"\\") != std::string::npos) return -EINVAL;
    snd_config_t* top = nullptr;
    int err = snd_config_update_ref(&top);
    if (err < 0) return err;
    snd_config_t* local = nullptr;
    err = snd_config_copy(&local, top);
    snd_config_unref(top);
    if (err < 0) return err;
    std::string text = "pcm.__tavi_plug { type plug slave.pcm \"" + slave + "\" }\n";
    snd_input_t* in = nullptr;
    err = snd_input_buffer_open(&in, text.c_str(), static_cast<ssize_t>(text.size()));
    if (err == 0) {
        err = snd_config_load(local, in);
        snd_input_close(in);
    }
    if (err == 0) err = snd_pcm_open_lconf(pcm, "__tavi_plug", stream, mode, local);
    snd_config_delete(local);
    return err;
}

// The card a PCM name speaks of ("plughw:CARD=PCH,DEV=0", "hw:1,0", "sysdefault:CARD=Headset"),
// by the card's id; empty for one that names no card (a sound server's, "default", "null").
std::string CardOfPcm(const std::string& pcm) {
    std::string card;
    if (auto at = pcm.find("CARD="); at != std::string::npos) {
        card = pcm.substr(at + 5);
    } else {
        auto colon = pcm.find(':');
        if (colon == std::string::npos) return {};
        const std::string kind = pcm.substr(0, colon);
        if (kind != "hw" && kind != "plughw") return {};
        card = pcm.substr(colon + 1);
    }
    card = card.substr(0, card.find(','));
    if (card.empty() || card.find_first_not_of("0123456789") != std::string::npos) return card;
    // A card by number: its id, which is what the names by CARD= use.
    snd_ctl_t* ctl = nullptr;
    if (snd_ctl_open(&ctl, ("hw:" + card).c_str(), 0) < 0) return card;
    snd_ctl_card_info_t* info;
    snd_ctl_card_info_alloca(&info);
    if (snd_ctl_card_info(ctl, info) == 0) card = snd_ctl_card_info_get_id(info);
    snd_ctl_close(ctl);
    return card;
}

class AlsaPin : public PinObject {
public:
    AlsaPin(std::string path, snd_pcm_t* pcm, bool render, const PcmFormat& f, const WAVEFORMATEXTENSIBLE& w,
            ULONG interfaceId)
        : path_(std::move(path)), pcm_(pcm), render_(render), fmt_(f), wave_(w), interfaceId_(interfaceId) {
        snd_pcm_hw_params_malloc(&hw_);
    }

    // Narrows the PCM's parameters to the requested format; the period and buffer
    // are chosen when the first request shows the block size.
    DWORD Init() {
        if (snd_pcm_hw_params_any(pcm_, hw_) < 0) return ERROR_GEN_FAILURE;
        unsigned rate = fmt_.rate;
        if (snd_pcm_hw_params_set_access(pcm_, hw_, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
            snd_pcm_hw_params_set_format(pcm_, hw_, AlsaFormat(fmt_)) < 0 ||
            snd_pcm_hw_params_set_channels(pcm_, hw_, fmt_.channels) < 0 ||
            snd_pcm_hw_params_set_rate(pcm_, hw_, rate, 0) < 0)
            return ERROR_BAD_FORMAT;
        wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (wakeFd_ < 0) return ERROR_NOT_ENOUGH_MEMORY;
        thread_ = StartDeviceThread("ALSA I/O", [this] { Run(); }); // it sets the device's pace
        return ERROR_SUCCESS;
    }

    ~AlsaPin() override {
        Shutdown();
        if (hw_) snd_pcm_hw_params_free(hw_);
    }
    void OnClose() override { Shutdown(); }

    DWORD SetState(KSSTATE s) override {
        std::unique_lock<std::mutex> lock(mutex_);
        if (gone_) return ERROR_DEVICE_NOT_CONNECTED;
        if (!thread_.joinable()) return ERROR_INVALID_HANDLE;
        wanted_ = s;
        uint64_t ticket = ++commands_;
        Wake();
        // The I/O thread applies the change (only it touches the PCM) within one poll round.
        doneCv_.wait(lock, [&] { return applied_ >= ticket || quit_; });
        return gone_ ? ERROR_DEVICE_NOT_CONNECTED : ERROR_SUCCESS;
    }

    KSSTATE GetState() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return state_;
    }

    DWORD Submit(const StreamRequest& r) override {
        if (r.read == render_) return ERROR_NOT_SUPPORTED;
        std::lock_guard<std::mutex> lock(mutex_);
        if (gone_) return ERROR_DEVICE_NOT_CONNECTED;
        if (quit_) return ERROR_INVALID_HANDLE;
        queue_.push_back(r);
        Wake();
        return ERROR_IO_PENDING;
    }

    void Diagnostics(PinDiagnostics& d) override {
        std::lock_guard<std::mutex> lock(mutex_);
        d.path = path_;
        d.state = state_;
        d.interfaceId = interfaceId_;
        d.format = wave_;
        d.frames = frames_;
        d.xruns = xruns_;
        d.periodFrames = static_cast<uint32_t>(period_);
        d.bufferFrames = static_cast<uint32_t>(buffer_);
        d.trimmedFrames = trimmed_;
        d.gone = gone_;
    }

    bool BufferedFrames(uint32_t& frames) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!render_ || fill_ < 0 || state_ != KSSTATE_RUN) return false;
        const auto played = std::chrono::duration<double>(std::chrono::steady_clock::now() - filledAt_).count() *
                            static_cast<double>(wave_.Format.nSamplesPerSec);
        frames = static_cast<uint32_t>(std::max(0.0, static_cast<double>(fill_) - played));
        return true;
    }

private:
    void Wake() {
        uint64_t one = 1;
        (void)!write(wakeFd_, &one, sizeof one);
    }

    void Shutdown() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (quit_) return;
            quit_ = true;
            if (wakeFd_ >= 0) Wake();
        }
        if (thread_.joinable()) thread_.join();
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& r : queue_) CompleteRequest(r, ERROR_OPERATION_ABORTED);
        queue_.clear();
        doneCv_.notify_all();
        if (pcm_) snd_pcm_close(pcm_);
        pcm_ = nullptr;
        if (wakeFd_ >= 0) close(wakeFd_);
        wakeFd_ = -1;
    }

    // Commits period and buffer sizes for a block of the given frames.
    bool Configure(snd_pcm_uframes_t block) {
        if (block < 16) block = 16;
        snd_pcm_hw_params_t* hw;
        snd_pcm_hw_params_alloca(&hw);
        snd_pcm_hw_params_copy(hw, hw_);
        snd_pcm_uframes_t period = block;
        snd_pcm_uframes_t buffer = block * (render_ ? 3 : 4);
        int dir = 0;
        snd_pcm_hw_params_set_period_size_near(pcm_, hw, &period, &dir);
        snd_pcm_hw_params_set_buffer_size_near(pcm_, hw, &buffer);
        if (snd_pcm_hw_params(pcm_, hw) < 0) return false;
        snd_pcm_hw_params_get_period_size(hw, &period, &dir);
        snd_pcm_hw_params_get_buffer_size(hw, &buffer);
        snd_pcm_sw_params_t* sw;
        snd_pcm_sw_params_alloca(&sw);
        snd_pcm_sw_params_current(pcm_, sw);
        snd_pcm_sw_params_set_avail_min(pcm_, sw, period);
        // Playback starts once the silent prefill and the first block are in; capture
        // starts with the first read.
        snd_pcm_sw_params_set_start_threshold(pcm_, sw, render_ ? std::min(buffer, 2 * period) : 1);
        if (snd_pcm_sw_params(pcm_, sw) < 0) return false;
        std::lock_guard<std::mutex> lock(mutex_);
        period_ = period;
        buffer_ = buffer;
        return true;
    }

    // One period of silence ahead of the stream, so that the first block has a
    // period's time to arrive before the device runs dry.
    void Prefill() {
        if (!render_) return;
        std::vector<BYTE> silence(period_ * fmt_.frameBytes, fmt_.bits == 8 ? 0x80 : 0);
        snd_pcm_writei(pcm_, silence.data(), period_);
    }

    // A playing stream holds the silent prefill's period plus whatever lateness its start
    // had; left alone, that lateness stays for the rest of the run. When every write of a
    // while finds more than the period (and a quarter) queued, the surplus is dropped from
    // the front of the next block. Returns the request's bytes done (skipped).
    ULONG TrimSurplus(const StreamRequest& r) {
        constexpr int kWrites = 8;
        const snd_pcm_uframes_t frames = Frames(r.Length(), fmt_);
        // The buffer's fill, not snd_pcm_delay: a sound server's own latency is part of the delay
        // and no surplus of ours.
        const snd_pcm_sframes_t avail =
            snd_pcm_state(pcm_) == SND_PCM_STATE_RUNNING ? snd_pcm_avail(pcm_) : -1;
        const snd_pcm_sframes_t queued = static_cast<snd_pcm_sframes_t>(buffer_) - avail;
        if (frames != period_ || avail < 0 ||
            queued <= static_cast<snd_pcm_sframes_t>(period_ + period_ / 4)) {
            surplusWrites_ = 0;
            return 0;
        }
        if (++surplusWrites_ < kWrites) return 0;
        surplusWrites_ = 0;
        const auto skip =
            std::min<snd_pcm_uframes_t>(static_cast<snd_pcm_uframes_t>(queued) - period_, frames);
        std::lock_guard<std::mutex> lock(mutex_);
        if (queue_.empty() || queue_.front().header != r.header) return 0; // cancelled meanwhile
        trimmed_ += skip;
        queue_.front().done += static_cast<ULONG>(skip * fmt_.frameBytes);
        return queue_.front().done;
    }

    // Applies a state change; called by the I/O thread with the lock released.
    void ApplyState(KSSTATE s) {
        if (s != KSSTATE_RUN && configured_) {
            snd_pcm_drop(pcm_);
            snd_pcm_prepare(pcm_);
            primed_ = false;
        }
        trimChecked_ = false;
        surplusWrites_ = 0;
        std::lock_guard<std::mutex> lock(mutex_);
        fill_ = -1;
        if (s == KSSTATE_STOP) {
            for (auto& r : queue_) CompleteRequest(r, ERROR_OPERATION_ABORTED);
            queue_.clear();
        }
        state_ = s;
    }

    void Fail(DWORD error) {
        TraceMessage(1, "ALSA device %s failed (error %u); its requests are completed", path_.c_str(), error);
        std::lock_guard<std::mutex> lock(mutex_);
        gone_ = true;
        for (auto& r : queue_) CompleteRequest(r, error);
        queue_.clear();
        doneCv_.notify_all();
    }

    bool Recover(int err) {
        if (err == -EPIPE) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ++xruns_;
            }
            TraceMessage(5, "ALSA %s %s on %s, recovered", render_ ? "underrun" : "overrun",
                         render_ ? "(playback ran dry)" : "(capture not read in time)", path_.c_str());
            if (snd_pcm_prepare(pcm_) < 0) return false;
            primed_ = false;
            return true;
        }
        if (err == -ESTRPIPE) {
            int r;
            while ((r = snd_pcm_resume(pcm_)) == -EAGAIN) usleep(1000);
            if (r < 0 && snd_pcm_prepare(pcm_) < 0) return false;
            primed_ = false;
            return true;
        }
        return false;
    }

    void Run() {
        std::vector<pollfd> fds;
        for (;;) {
            Work work;
            if (!Take(work)) return;
            if (work.ticket != appliedTicket_) {
                Apply(work);
                continue;
            }
            if (!work.pending) {
                WaitFor(nullptr, 0, -1);
                continue;
            }
            if (!Prepare(work.front)) {
                Fail(ERROR_GEN_FAILURE);
                continue;
            }
            const snd_pcm_sframes_t n = Transfer(work.front);
            if (n >= 0) {
                Moved(work.front, n);
                NoteFill();
            }
            else if (n == -EAGAIN)
                WaitForDevice(fds);
            else if (!Recover(static_cast<int>(n)))
                Fail(ERROR_DEVICE_NOT_CONNECTED);
        }
    }

    // What the I/O thread found to do, taken under the lock.
    struct Work {
        KSSTATE wanted = KSSTATE_STOP;
        uint64_t ticket = 0;
        bool pending = false; // running with a request at the front
        StreamRequest front;
    };

    // False when the pin is closing.
    bool Take(Work& work) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (quit_) return false;
        work.wanted = wanted_;
        work.ticket = commands_;
        work.pending = state_ == KSSTATE_RUN && !queue_.empty() && !gone_;
        if (work.pending) work.front = queue_.front();
        return true;
    }

    // A state change asked for: applied, then its caller is told.
    void Apply(const Work& work) {
        ApplyState(work.wanted);
        appliedTicket_ = work.ticket;
        std::lock_guard<std::mutex> lock(mutex_);
        applied_ = work.ticket;
        doneCv_.notify_all();
    }

    // The PCM set up for the block of the first request, prefilled, and a render request's
    // surplus trimmed; false when the PCM takes no such block.
    bool Prepare(StreamRequest& front) {
        if (!configured_) {
            if (!Configure(std::max<snd_pcm_uframes_t>(Frames(front.Length(), fmt_), 1))) return false;
            configured_ = true;
        }
        if (!primed_) {
            Prefill();
            primed_ = true;
        }
        if (render_ && !trimChecked_) {
            trimChecked_ = true; // once per request, not again after the device said "wait"
            if (front.done == 0) front.done = TrimSurplus(front);
        }
        return true;
    }

    // Frames moved for the front request, or ALSA's error.
    snd_pcm_sframes_t Transfer(const StreamRequest& front) {
        const snd_pcm_uframes_t left = Frames(front.Length() - front.done, fmt_);
        if (left == 0) return 0;
        BYTE* at = front.Data() + front.done;
        return render_ ? snd_pcm_writei(pcm_, at, left) : snd_pcm_readi(pcm_, at, left);
    }

    // Counts `n` frames moved for the front request and completes it when full.
    void Moved(const StreamRequest& front, snd_pcm_sframes_t n) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (queue_.empty() || queue_.front().header != front.header) return; // cancelled meanwhile
        StreamRequest& r = queue_.front();
        r.done += static_cast<ULONG>(n) * fmt_.frameBytes;
        frames_ += static_cast<uint64_t>(n);
        if (Frames(front.Length() - r.done, fmt_) == 0) {
            CompleteRequest(r, ERROR_SUCCESS);
            queue_.pop_front();
            trimChecked_ = false;
        }
    }

    // What a render PCM holds after a write, for BufferedFrames: the stream's budget for a block.
    void NoteFill() {
        if (!render_) return;
        const snd_pcm_sframes_t avail = snd_pcm_avail(pcm_);
        std::lock_guard<std::mutex> lock(mutex_);
        fill_ = avail < 0 ? -1 : static_cast<snd_pcm_sframes_t>(buffer_) - avail;
        filledAt_ = std::chrono::steady_clock::now();
    }

    // The PCM said "wait": until it is ready (or a command comes).
    void WaitForDevice(std::vector<pollfd>& fds) {
        int count = snd_pcm_poll_descriptors_count(pcm_);
        fds.resize(count > 0 ? count : 0);
        if (count > 0) count = snd_pcm_poll_descriptors(pcm_, fds.data(), count);
        WaitFor(fds.data(), count > 0 ? count : 0, count > 0 ? -1 : 5);
    }

    // Sleeps until the PCM is ready, a command or request arrives, or timeoutMs passes.
    void WaitFor(pollfd* pcmFds, int count, int timeoutMs) {
        std::vector<pollfd> all(static_cast<size_t>(count) + 1);
        all[0] = {wakeFd_, POLLIN, 0};
        for (int i = 0; i < count; ++i) all[static_cast<size_t>(i) + 1] = pcmFds[i];
        int r = poll(all.data(), all.size(), timeoutMs);
        bool woken = r > 0 && (all[0].revents & POLLIN);
        if (woken) {
            uint64_t v;
            (void)!read(wakeFd_, &v, sizeof v);
        }
        if (r > 0 && count > 0) {
            unsigned short revents = 0;
            snd_pcm_poll_descriptors_revents(pcm_, all.data() + 1, static_cast<unsigned>(count), &revents);
            if (!woken && !(revents & (POLLIN | POLLOUT | POLLERR | POLLHUP))) {
                // A descriptor that stays readable while the PCM is not ready would
                // spin this (possibly real-time) thread; give the device a moment.
                usleep(500);
            }
            if (revents & (POLLERR | POLLHUP)) {
                snd_pcm_state_t st = snd_pcm_state(pcm_);
                if (st == SND_PCM_STATE_DISCONNECTED)
                    Fail(ERROR_DEVICE_NOT_CONNECTED);
                else if (st == SND_PCM_STATE_XRUN && !Recover(-EPIPE))
                    Fail(ERROR_DEVICE_NOT_CONNECTED);
            }
        }
    }

    std::string path_;
    snd_pcm_t* pcm_;
    bool render_;
    PcmFormat fmt_;
    WAVEFORMATEXTENSIBLE wave_;
    ULONG interfaceId_;
    snd_pcm_hw_params_t* hw_ = nullptr;
    int wakeFd_ = -1;
    std::thread thread_;
    // Shared with callers, under mutex_.
    std::mutex mutex_;
    std::condition_variable doneCv_;
    RequestQueue queue_;
    KSSTATE state_ = KSSTATE_STOP;
    KSSTATE wanted_ = KSSTATE_STOP;
    uint64_t commands_ = 0, applied_ = 0;
    bool quit_ = false, gone_ = false;
    uint64_t frames_ = 0;
    snd_pcm_sframes_t fill_ = -1; // render: frames in the PCM after the latest write, -1 unknown
    std::chrono::steady_clock::time_point filledAt_;
    uint32_t xruns_ = 0;
    uint64_t trimmed_ = 0;
    snd_pcm_uframes_t period_ = 0, buffer_ = 0;
    // I/O thread only.
    uint64_t appliedTicket_ = 0;
    bool configured_ = false, primed_ = false;
    int surplusWrites_ = 0;
    bool trimChecked_ = false;
};

class AlsaFilter : public FilterObject {
public:
    AlsaFilter(std::string path, std::string pcm, bool render, std::vector<KSDATARANGE_AUDIO> ranges)
        : path_(std::move(path)), pcm_(std::move(pcm)), render_(render), desc_(DeviceFilter(render, ranges)) {}
    const FilterDescription& Description() const override { return desc_; }

    DWORD CreatePin(const KSPIN_CONNECT* connect, DWORD size, std::shared_ptr<PinObject>* pin) override {
        PcmFormat f;
        WAVEFORMATEXTENSIBLE w;
        if (!DecodeWaveFormat(connect, size, &f, &w) || AlsaFormat(f) == SND_PCM_FORMAT_UNKNOWN)
            return ERROR_BAD_FORMAT;
        if (f.validBits != f.bits && !(f.bits == 32 && f.validBits == 24)) return ERROR_BAD_FORMAT;
        snd_pcm_t* pcm = nullptr;
        int err = OpenPcm(&pcm, pcm_, render_, SND_PCM_NONBLOCK);
        if (err < 0)
            return err == -EBUSY                      ? ERROR_BUSY
                   : err == -ENOENT || err == -ENODEV ? ERROR_FILE_NOT_FOUND
                                                      : ERROR_GEN_FAILURE;
        auto p = std::make_shared<AlsaPin>(path_, pcm, render_, f, w, connect->Interface.Id);
        DWORD e = p->Init();
        if (e) return e; // the pin's destructor closes the PCM
        *pin = p;
        return ERROR_SUCCESS;
    }

private:
    std::string path_, pcm_;
    bool render_;
    FilterDescription desc_;
};

class AlsaDriverImpl : public Driver {
public:
    void List(std::vector<DeviceEntry>& out) override {
        std::map<std::string, int> seen;
        // A sound server that lists its own devices makes its ALSA plug-in PCMs the same devices
        // a second time (and "default" too, when it routes there); a list the user named stays.
        bool server = false;
        for (const DeviceEntry& e : out) server |= IsServerDriver(e.driver);
        const bool named = std::getenv("TAVI_ALSA_PCMS") != nullptr;
        for (const Candidate& c : Candidates()) {
            if (server && !named && RoutesToServer(c.pcm)) continue;
            for (bool render : {true, false}) {
                if (render ? !c.playback : !c.capture) continue;
                std::vector<KSDATARANGE_AUDIO> ranges;
                std::string openName;
                if (!Probe(c.pcm, render, &ranges, &openName)) continue; // only devices that really open
                DeviceEntry e;
                e.path = DevicePath(ThisDriver(), c.pcm, render);
                e.friendlyName = c.friendly.substr(0, 120);
                // The default PCM's description speaks of output; its capture side is an input.
                auto output = e.friendlyName.find("Output");
                if (c.pcm == "default" && !render && output != std::string::npos)
                    e.friendlyName.replace(output, 6, "Input");
                int n = ++seen[e.friendlyName + (render ? "|r" : "|c")];
                if (n > 1) e.friendlyName += " #" + std::to_string(n);
                e.driver = ThisDriver();
                e.render = render;
                e.ranges = ranges;
                e.aliases.push_back({render ? KSCATEGORY_RENDER : KSCATEGORY_CAPTURE, SPINT_ACTIVE});
                {
                    std::lock_guard<std::mutex> lock(cacheMutex_);
                    probed_[e.path] = {std::chrono::steady_clock::now(), ranges, openName};
                }
                out.push_back(std::move(e));
            }
        }
    }

    DeviceOrigin Origin(const std::string& path) override {
        std::string pcm;
        bool render;
        if (!SplitDevicePath(ThisDriver(), path, &pcm, &render)) return {};
        // A PCM that names no card is its own "card": a sound server's PCM ("pipewire",
        // "pulse", "default") has its two sides under the one name.
        const std::string card = CardOfPcm(pcm);
        return {card.empty() ? "alsa pcm " + pcm : "alsa card " + card, "alsa " + pcm};
    }

    DWORD Open(const std::string& path, std::shared_ptr<FilterObject>* filter) override {
        std::string pcm;
        bool render;
        if (!SplitDevicePath(ThisDriver(), path, &pcm, &render)) return ERROR_FILE_NOT_FOUND;
        std::vector<KSDATARANGE_AUDIO> ranges;
        std::string openName;
        // An enumeration opens each filter right after listing it: reuse that probe
        // rather than opening the device once more (sound-server PCMs open slowly).
        bool fresh = false;
        {
            std::lock_guard<std::mutex> lock(cacheMutex_);
            auto it = probed_.find(path);
            if (it != probed_.end() &&
                std::chrono::steady_clock::now() - it->second.when < std::chrono::seconds(2)) {
                ranges = it->second.ranges;
                openName = it->second.openName;
                fresh = true;
            }
        }
        if (!fresh && !Probe(pcm, render, &ranges, &openName)) return ERROR_FILE_NOT_FOUND;
        *filter = std::make_shared<AlsaFilter>(path, openName, render, ranges);
        return ERROR_SUCCESS;
    }

private:
    struct Probed {
        std::chrono::steady_clock::time_point when;
        std::vector<KSDATARANGE_AUDIO> ranges;
        std::string openName;
    };
    std::mutex cacheMutex_;
    std::map<std::string, Probed> probed_;

    static void Quiet(const char*, int, const char*, int, const char*, ...) {}

    // The server plug-in PCMs by name, and any other PCM (the default) that opens as an
    // external plug-in, which is how ALSA reaches a sound server.
    static bool RoutesToServer(const std::string& name) {
        if (name == "pipewire" || name == "pulse" || name == "jack") return true;
        if (name != "default") return false;
        bool routed = false;
        snd_lib_error_set_handler(&AlsaDriverImpl::Quiet);
        for (auto stream : {SND_PCM_STREAM_PLAYBACK, SND_PCM_STREAM_CAPTURE}) {
            snd_pcm_t* pcm = nullptr;
            if (snd_pcm_open(&pcm, name.c_str(), stream, SND_PCM_NONBLOCK) < 0) continue;
            routed = snd_pcm_type(pcm) == SND_PCM_TYPE_IOPLUG || snd_pcm_type(pcm) == SND_PCM_TYPE_EXTPLUG;
            snd_pcm_close(pcm);
            break;
        }
        snd_lib_error_set_handler(nullptr);
        return routed;
    }

    static bool ProbeOne(const std::string& name, bool render, std::vector<KSDATARANGE_AUDIO>* ranges) {
        snd_pcm_t* pcm = nullptr;
        // A device that does not open is simply not listed; ALSA need not say so on stderr.
        snd_lib_error_set_handler(&AlsaDriverImpl::Quiet);
        int err = OpenPcm(&pcm, name, render, SND_PCM_NONBLOCK);
        snd_lib_error_set_handler(nullptr);
        if (err < 0) return false;
        *ranges = RangesOf(pcm);
        snd_pcm_close(pcm);
        return !ranges->empty();
    }

    // Ranges of a PCM and the name to open it by. A PCM without integer PCM formats
    // (JACK's takes only float) is opened through ALSA's plug layer, which converts.
    static bool Probe(const std::string& name, bool render, std::vector<KSDATARANGE_AUDIO>* ranges,
                      std::string* openName) {
        if (!ProbeOne(name, render, ranges)) return false;
        *openName = name;
        bool integer = false;
        for (const auto& r : *ranges) integer |= r.DataRange.SubFormat == KSDATAFORMAT_SUBTYPE_PCM;
        std::vector<KSDATARANGE_AUDIO> plugged;
        if (!integer && name.find(':') == std::string::npos && ProbeOne("plug:" + name, render, &plugged)) {
            *ranges = plugged;
            *openName = "plug:" + name;
        }
        return true;
    }
};

} // namespace

Driver& AlsaDriver() {
    static AlsaDriverImpl driver;
    return driver;
}

} // namespace ksp
