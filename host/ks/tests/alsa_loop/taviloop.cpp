// "taviloop": an ALSA external PCM (ioplug) that behaves like a sound card
// whose output is wired to its input. Paced by a timerfd at the stream's period;
// what the playback side plays comes back on the capture side of the same loop
// after a configurable delay. Lateness is reported the way hardware reports it:
// a playback stream that runs dry or a capture stream left unread for a whole
// buffer is an xrun (-EPIPE). Optionally the device "vanishes" after a number of
// frames (disconnected, -ENODEV).
//
//   pcm_type.taviloop { lib "/path/libasound_module_pcm_taviloop.so" }
//   pcm.loop_out { type taviloop loop "a" delay 960 }
//   pcm.loop_in  { type taviloop loop "a" }        # optional: vanish FRAMES
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Played frames of one loop, by absolute index since the playback start, as 16-bit stereo.
struct Loop {
    std::mutex mutex;
    bool playing = false;
    Clock::time_point playStart;
    uint64_t written = 0;
    long delay = 0; // frames; either side of the loop may set it
    std::vector<int16_t> ring = std::vector<int16_t>(2 * 65536);
};

std::mutex g_loopsMutex;
std::map<std::string, std::shared_ptr<Loop>> g_loops;

struct LoopPcm {
    snd_pcm_ioplug_t io{};
    std::shared_ptr<Loop> loop;
    uint64_t vanishAfter = 0;
    int timer = -1;
    bool running = false;
    Clock::time_point start;
    uint64_t transferred = 0; // frames moved by transfer since prepare
    bool gone = false;
};

LoopPcm* Self(snd_pcm_ioplug_t* io) {
    return static_cast<LoopPcm*>(io->private_data);
}

uint64_t Elapsed(const LoopPcm* p) {
    if (!p->running) return 0;
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - p->start).count();
    return static_cast<uint64_t>(ns) * p->io.rate / 1000000000ull;
}

int Start(snd_pcm_ioplug_t* io) {
    LoopPcm* p = Self(io);
    p->running = true;
    p->start = Clock::now();
    long periodNs = static_cast<long>(1000000000.0 * double(io->period_size) / io->rate);
    itimerspec period{{periodNs / 1000000000, periodNs % 1000000000},
                      {periodNs / 1000000000, periodNs % 1000000000}};
    timerfd_settime(p->timer, 0, &period, nullptr);
    if (io->stream == SND_PCM_STREAM_PLAYBACK) {
        std::lock_guard<std::mutex> lock(p->loop->mutex);
        p->loop->playing = true;
        p->loop->playStart = p->start;
        // Frames written before the start are the first to play.
        p->loop->written = p->transferred;
    }
    return 0;
}

int Stop(snd_pcm_ioplug_t* io) {
    LoopPcm* p = Self(io);
    p->running = false;
    itimerspec off{};
    timerfd_settime(p->timer, 0, &off, nullptr);
    if (io->stream == SND_PCM_STREAM_PLAYBACK) {
        std::lock_guard<std::mutex> lock(p->loop->mutex);
        p->loop->playing = false;
    }
    return 0;
}

snd_pcm_sframes_t Pointer(snd_pcm_ioplug_t* io) {
    LoopPcm* p = Self(io);
    if (p->gone) return -ENODEV;
    uint64_t elapsed = Elapsed(p);
    if (p->vanishAfter && elapsed >= p->vanishAfter) {
        p->gone = true;
        snd_pcm_ioplug_set_state(io, SND_PCM_STATE_DISCONNECTED);
        return -ENODEV;
    }
    if (io->stream == SND_PCM_STREAM_PLAYBACK) {
        if (elapsed > p->transferred) return -EPIPE; // played past what was written
    } else if (elapsed > p->transferred + io->buffer_size) {
        return -EPIPE; // captured over what was not read
    }
    return static_cast<snd_pcm_sframes_t>(elapsed % io->buffer_size);
}

snd_pcm_sframes_t Transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas,
                           snd_pcm_uframes_t offset, snd_pcm_uframes_t size) {
    LoopPcm* p = Self(io);
    auto* base = static_cast<int16_t*>(areas[0].addr) + (areas[0].first + offset * areas[0].step) / 16;
    const unsigned ch = io->channels;
    Loop& loop = *p->loop;
    std::lock_guard<std::mutex> lock(loop.mutex);
    const size_t capacity = loop.ring.size() / 2;
    if (io->stream == SND_PCM_STREAM_PLAYBACK) {
        for (snd_pcm_uframes_t i = 0; i < size; ++i) {
            size_t k = (p->transferred + i) % capacity;
            loop.ring[2 * k] = base[i * ch];
            loop.ring[2 * k + 1] = base[i * ch + (ch > 1 ? 1 : 0)];
        }
        if (loop.playing || !p->running) loop.written = p->transferred + size;
    } else {
        // Capture frame j is heard at start + j; it carries the frame played delay frames earlier.
        long long shift = 0;
        if (loop.playing)
            shift = std::chrono::duration_cast<std::chrono::nanoseconds>(p->start - loop.playStart).count() *
                        static_cast<long long>(io->rate) / 1000000000ll -
                    loop.delay;
        for (snd_pcm_uframes_t i = 0; i < size; ++i) {
            long long k = static_cast<long long>(p->transferred + i) + shift;
            int16_t l = 0, r = 0;
            if (loop.playing && k >= 0 && static_cast<uint64_t>(k) < loop.written &&
                loop.written - static_cast<uint64_t>(k) <= capacity) {
                size_t at = static_cast<size_t>(k) % capacity;
                l = loop.ring[2 * at];
                r = loop.ring[2 * at + 1];
            }
            base[i * ch] = l;
            if (ch > 1) base[i * ch + 1] = r;
        }
    }
    p->transferred += size;
    return static_cast<snd_pcm_sframes_t>(size);
}

int Prepare(snd_pcm_ioplug_t* io) {
    LoopPcm* p = Self(io);
    if (p->gone) return -ENODEV;
    Stop(io);
    p->transferred = 0;
    return 0;
}

int PollRevents(snd_pcm_ioplug_t* io, struct pollfd* pfd, unsigned int nfds, unsigned short* revents) {
    LoopPcm* p = Self(io);
    uint64_t ticks;
    if (nfds && (pfd[0].revents & POLLIN)) (void)!read(p->timer, &ticks, sizeof ticks);
    *revents = 0;
    if (p->gone) {
        *revents = POLLERR;
        return 0;
    }
    uint64_t elapsed = Elapsed(p);
    if (io->stream == SND_PCM_STREAM_PLAYBACK) {
        uint64_t queued = p->transferred > elapsed ? p->transferred - elapsed : 0;
        if (!p->running || io->buffer_size - queued >= io->period_size) *revents = POLLOUT;
    } else if (p->running && elapsed >= p->transferred + io->period_size) {
        *revents = POLLIN;
    }
    return 0;
}

int Close(snd_pcm_ioplug_t* io) {
    LoopPcm* p = Self(io);
    Stop(io);
    close(p->timer);
    delete p;
    return 0;
}

const snd_pcm_ioplug_callback_t kCallbacks = [] {
    snd_pcm_ioplug_callback_t c{};
    c.start = Start;
    c.stop = Stop;
    c.pointer = Pointer;
    c.transfer = Transfer;
    c.close = Close;
    c.prepare = Prepare;
    c.poll_revents = PollRevents;
    return c;
}();

} // namespace

extern "C" SND_PCM_PLUGIN_DEFINE_FUNC(taviloop) {
    std::string loopName = "default";
    long delay = 0, vanish = 0;
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, conf) {
        snd_config_t* n = snd_config_iterator_entry(i);
        const char* id;
        if (snd_config_get_id(n, &id) < 0) continue;
        std::string key = id;
        if (key == "comment" || key == "type" || key == "hint") continue;
        if (key == "loop") {
            const char* s;
            if (snd_config_get_string(n, &s) < 0) return -EINVAL;
            loopName = s;
        } else if (key == "delay") {
            if (snd_config_get_integer(n, &delay) < 0 || delay < 0) return -EINVAL;
        } else if (key == "vanish") {
            if (snd_config_get_integer(n, &vanish) < 0 || vanish < 0) return -EINVAL;
        } else {
            SNDERR("taviloop: unknown field %s", id);
            return -EINVAL;
        }
    }
    auto* p = new LoopPcm;
    {
        std::lock_guard<std::mutex> lock(g_loopsMutex);
        auto& loop = g_loops[loopName];
        if (!loop) loop = std::make_shared<Loop>();
        p->loop = loop;
        if (delay) loop->delay = delay;
    }
    p->vanishAfter = static_cast<uint64_t>(vanish);
    p->timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    p->io.version = SND_PCM_IOPLUG_VERSION;
    p->io.name = "Tavi paced loopback";
    p->io.mmap_rw = 0;
    p->io.poll_fd = p->timer;
    p->io.poll_events = POLLIN;
    p->io.callback = &kCallbacks;
    p->io.private_data = p;
    int err = snd_pcm_ioplug_create(&p->io, name, stream, mode);
    if (err < 0) {
        close(p->timer);
        delete p;
        return err;
    }
    static const unsigned accesses[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
    static const unsigned formats[] = {SND_PCM_FORMAT_S16_LE};
    if ((err = snd_pcm_ioplug_set_param_list(&p->io, SND_PCM_IOPLUG_HW_ACCESS, 1, accesses)) < 0 ||
        (err = snd_pcm_ioplug_set_param_list(&p->io, SND_PCM_IOPLUG_HW_FORMAT, 1, formats)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&p->io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 2)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&p->io, SND_PCM_IOPLUG_HW_RATE, 8000, 192000)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&p->io, SND_PCM_IOPLUG_HW_PERIODS, 2, 64)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&p->io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64, 1 << 20)) < 0) {
        snd_pcm_ioplug_delete(&p->io);
        return err;
    }
    *pcmp = p->io.pcm;
    return 0;
}
extern "C" {
SND_PCM_PLUGIN_SYMBOL(taviloop)
}
