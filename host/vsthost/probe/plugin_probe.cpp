#include "plugin_probe.h"

#include "CVstHost.h"
#include "helper_process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace probe {

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kMagic[] = "TAVIPROBE2";    // a loaded file: what it is, the count, then the names
constexpr char kFailMagic[] = "TAVIFAIL1"; // a file that does not load, then why
// Program names are read into a generous buffer and kept to what the settings file and 128-byte
// name buffers hold.
constexpr std::size_t kNameBuffer = 1024;
constexpr std::size_t kMaxName = 127;
// One report never needs more than this (kMaxPrograms names, the effect's name and vendor of
// 127 bytes, and the numbers).
constexpr std::size_t kMaxReport = (kMaxName + 1) * (CVstHost::kMaxPrograms + 4) + 64;

std::mutex g_helperMutex;
std::string g_helperPath;

// Cuts name to kMaxName bytes without leaving half a UTF-8 sequence at the end.
std::string Clip(const char* name) {
    std::string text(name, strnlen(name, kNameBuffer));
    if (text.size() <= kMaxName) return text;
    std::size_t end = kMaxName;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// Keeps a loaded plug-in mapped after its host unloads it, and with it the libraries it needs:
// the next plug-in of the batch then finds X11, cairo, GL and the like already loaded, which
// halves a batch's time. Only for the helper, which ends right after its reports.
void KeepMapped(const std::string& path) {
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD | RTLD_NODELETE);
}

std::optional<ProbeResult> ProbeInProcess(const std::string& path, std::string& why,
                                          bool keepMapped = false) {
    CVstHost host;
    if (!host.Load(path.c_str())) {
        why = host.LoadError();
        return std::nullopt;
    }
    if (keepMapped) KeepMapped(path);
    ProbeResult result;
    result.path = path;
    AEffect* effect = host.Effect();
    char text[kNameBuffer] = {};
    effect->dispatcher(effect, effGetVendorString, 0, 0, text, 0.0f);
    text[sizeof text - 1] = 0;
    result.vendor = Clip(text);
    result.name = Clip(host.Name().c_str());
    result.category = static_cast<int>(effect->dispatcher(effect, effGetPlugCategory, 0, 0, nullptr, 0.0f));
    result.inputs = host.Inputs();
    char name[kNameBuffer];
    for (int j = 0; j < host.Programs(); ++j) {
        host.ReadProgramName(j, name, sizeof name);
        result.programs.push_back(Clip(name));
    }
    return result;
}

bool WriteAll(int fd, const std::string& data) {
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

enum class Parse { kIncomplete, kDone, kBad };

bool IsNumber(const std::string& text, bool signedToo) {
    const std::size_t from = signedToo && !text.empty() && text[0] == '-' ? 1 : 0;
    return text.size() > from && text.size() <= 9 + from &&
           std::all_of(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

// One report from data at pos; on kDone, pos moves past it and plugin is set (nullopt: the
// file did not load, for the reason in why).
Parse ParseReport(const std::string& data, std::size_t& pos, std::optional<ProbeResult>& plugin,
                  std::string& why) {
    std::size_t at = pos;
    auto field = [&](std::string& out) {
        std::size_t end = data.find('\0', at);
        if (end == std::string::npos) return false;
        out.assign(data, at, end - at);
        at = end + 1;
        return true;
    };
    std::string magic;
    if (!field(magic)) return data.size() - pos > sizeof kMagic ? Parse::kBad : Parse::kIncomplete;
    if (magic == kFailMagic) {
        if (!field(why)) return data.size() - at > kMaxReport ? Parse::kBad : Parse::kIncomplete;
        plugin.reset();
        pos = at;
        return Parse::kDone;
    }
    if (magic != kMagic) return Parse::kBad;
    ProbeResult read;
    for (std::string* text : {&read.name, &read.vendor})
        if (!field(*text)) return data.size() - at > kMaxName + 1 ? Parse::kBad : Parse::kIncomplete;
    std::string category, inputs, count;
    for (std::string* number : {&category, &inputs, &count})
        if (!field(*number)) return data.size() - at > 11 ? Parse::kBad : Parse::kIncomplete;
    if (read.name.size() > kMaxName || read.vendor.size() > kMaxName || !IsNumber(category, true) ||
        !IsNumber(inputs, false) || !IsNumber(count, false))
        return Parse::kBad;
    read.category = std::stoi(category);
    read.inputs = std::stoi(inputs);
    read.programs.resize(std::stoul(count));
    for (std::string& name : read.programs)
        if (!field(name)) return Parse::kIncomplete;
    plugin = std::move(read);
    pos = at;
    return Parse::kDone;
}

// One helper process probing a batch of files in order.
struct Child {
    std::vector<std::size_t> files; // indices into the caller's paths
    std::size_t done = 0;           // reports received
    pid_t pid = -1;
    int fd = -1;
    int pidfd = -1;             // readable once the child has ended (where the kernel offers it)
    Clock::time_point started;  // the file in progress
    Clock::time_point deadline; // for the file in progress
    std::string data;
    std::size_t parsed = 0;
    bool exited = false;
    bool timedOut = false; // killed for taking too long over the file in progress
    bool slow = false;     // its file in progress is slow: it left its slot, the rest of its batch went elsewhere
    std::string failure;   // why the file in progress did not load, when the child ended early
};

bool Spawn(const std::string& helper, const std::vector<std::string>& paths, Child& child) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    // The reports come on its stdout; what a failing plug-in prints (or a crash report) on stderr
    // would bury the one line we print. Its own process group: a time-out also ends whatever the
    // plug-in started.
    places::HelperStart how;
    how.channel = fds[1];
    how.channelAs = STDOUT_FILENO;
    how.quietStderr = true;
    for (std::size_t index : child.files) how.args.push_back(paths[index]);
    const pid_t pid = places::StartHelper(helper, how, nullptr);
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return false;
    }
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    child.pid = pid;
    child.fd = fds[0];
    child.pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    return true;
}

// Reads what is there; closes the pipe at its end or when the reports grow beyond reason.
void Drain(Child& child) {
    char buffer[16384];
    for (;;) {
        ssize_t n = read(child.fd, buffer, sizeof buffer);
        if (n > 0) {
            child.data.append(buffer, static_cast<std::size_t>(n));
            if (child.data.size() - child.parsed > kMaxReport) break;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        break; // end of file or error
    }
    close(child.fd);
    child.fd = -1;
}

void Reap(Child& child, bool block) {
    int status = 0;
    pid_t rc;
    do rc = waitpid(child.pid, &status, block ? 0 : WNOHANG);
    while (rc < 0 && errno == EINTR);
    if (rc == 0) return;
    child.exited = true;
    if (rc != child.pid)
        child.failure = "its probe could not be waited for";
    else if (WIFSIGNALED(status))
        child.failure = "it crashed while loading (signal " + std::to_string(WTERMSIG(status)) + ")";
    else
        child.failure = "its probe ended early (status " + std::to_string(WEXITSTATUS(status)) + ")";
}

void Report(const ProbeOptions& options, const std::string& path, const std::string& why) {
    std::fprintf(stderr, "tavi: plug-in %s not loaded: %s\n", path.c_str(), why.c_str());
    if (options.failed) options.failed(path, why);
}

} // namespace

void SetHelperPath(const std::string& path) {
    std::lock_guard lock(g_helperMutex);
    g_helperPath = path;
}

std::string HelperPath() {
    std::lock_guard lock(g_helperMutex);
    if (g_helperPath.empty()) g_helperPath = places::HelperProgram("tavi_probe");
    return g_helperPath;
}

std::string EncodeReport(const ProbeResult& plugin) {
    std::string out = kMagic;
    out += '\0';
    auto text = [&out](const std::string& name) {
        out.append(name.data(), strnlen(name.data(), name.size()));
        out += '\0';
    };
    text(plugin.name);
    text(plugin.vendor);
    out += std::to_string(plugin.category);
    out += '\0';
    out += std::to_string(plugin.inputs);
    out += '\0';
    out += std::to_string(plugin.programs.size());
    out += '\0';
    for (const std::string& name : plugin.programs) text(name);
    return out;
}

std::optional<ProbeResult> DecodeReport(const std::string& data) {
    std::size_t pos = 0;
    std::optional<ProbeResult> plugin;
    std::string why;
    if (ParseReport(data, pos, plugin, why) != Parse::kDone || pos != data.size()) return std::nullopt;
    return plugin;
}

int RunProbes(const std::vector<std::string>& paths, int fd) {
    for (const std::string& path : paths) {
        std::string why;
        std::optional<ProbeResult> result = ProbeInProcess(path, why, true);
        std::string report = result ? EncodeReport(*result) : std::string(kFailMagic, sizeof kFailMagic);
        if (!result) report.append(why.c_str(), why.size() + 1);
        if (!WriteAll(fd, report)) return 2;
    }
    return 0;
}

std::vector<std::optional<ProbeResult>> ProbeFiles(const std::vector<std::string>& paths,
                                                   const ProbeOptions& options) {
    std::vector<std::optional<ProbeResult>> results(paths.size());
    if (paths.empty()) return results;

    const std::string helper = HelperPath();
    if (access(helper.c_str(), X_OK) != 0) {
        static std::once_flag notice;
        std::call_once(notice, [&] {
            std::fprintf(stderr, "tavi: plug-in probe helper %s missing; loading plug-ins in this process\n",
                         helper.c_str());
        });
        for (std::size_t i = 0; i < paths.size(); ++i) {
            std::string why;
            results[i] = ProbeInProcess(paths[i], why);
            if (!results[i]) Report(options, paths[i], "it does not load as a VST 2 effect: " + why);
        }
        return results;
    }

    const std::size_t parallel = options.parallel > 0
                                     ? static_cast<std::size_t>(options.parallel)
                                     : std::max<std::size_t>(2, std::thread::hardware_concurrency());
    const auto timeout = std::chrono::milliseconds(std::max(1, options.timeoutMs));
    // Far beyond a healthy plug-in's load time, far below the limit; a plug-in taken for slow
    // by mistake costs only a fresh child for the files behind it.
    const auto slowAfter = std::min<Clock::duration>(
        timeout, std::max<Clock::duration>(std::chrono::milliseconds(250), timeout / 20));
    // Hung files must not cost their limit one after another, however many there are: a file
    // has the limit from the scan's start, or half of it from its own start if that is later
    // (only a file that starts late, behind hung ones, gets less than the whole limit).
    const auto scanStart = Clock::now();
    auto startFile = [&](Child& child) {
        child.started = Clock::now();
        child.deadline = std::max(scanStart + timeout, child.started + timeout / 2);
    };
    auto timedOut = [&](const Child& child) {
        // In whole tens of milliseconds: the scan's start is a moment before the first file's.
        const auto had = std::chrono::ceil<std::chrono::milliseconds>(child.deadline - child.started).count();
        return "it did not finish loading within " + std::to_string((had + 9) / 10 * 10) + " ms";
    };
    // Once a file was slow, more may be: files then go one to a child, so that each hung one is
    // found out side by side with the others instead of holding up the files queued behind it.
    bool sawSlow = false;

    // Each child probes a batch, so process start and shared libraries are paid once per batch.
    // A crash counts against a file only when it was the first of its child: a crash further on
    // sends the rest, that file first, to a fresh child, so no plug-in is blamed for what an
    // earlier one left behind (a thread still running, say). A time-out is the file's own: a
    // retry would only double the wait.
    std::deque<std::size_t> pending;
    for (std::size_t i = 0; i < paths.size(); ++i) pending.push_back(i);
    std::vector<Child> running;
    auto lastTick = Clock::now();

    while (!pending.empty() || !running.empty()) {
        // A slow child waits rather than works: it leaves its slot to a fresh one.
        auto busy = [&] {
            return static_cast<std::size_t>(
                std::count_if(running.begin(), running.end(), [](const Child& c) { return !c.slow; }));
        };
        while (!pending.empty() && busy() < parallel) {
            const std::size_t free = parallel - busy();
            const std::size_t batch =
                sawSlow ? 1 : std::max<std::size_t>(1, (pending.size() + free - 1) / free);
            Child child;
            for (std::size_t i = 0; i < batch && !pending.empty(); ++i) {
                child.files.push_back(pending.front());
                pending.pop_front();
            }
            startFile(child);
            if (Spawn(helper, paths, child)) {
                running.push_back(std::move(child));
            } else {
                for (std::size_t index : child.files)
                    Report(options, paths[index], "its probe could not start");
            }
        }

        std::vector<pollfd> fds;
        bool stepping = false;
        for (const Child& child : running) {
            if (child.fd >= 0)
                fds.push_back({child.fd, POLLIN, 0});
            else if (child.pidfd >= 0)
                fds.push_back({child.pidfd, POLLIN, 0});
            else
                stepping = true; // no process descriptor: waited for in short steps
        }
        poll(fds.data(), fds.size(), stepping ? 5 : 50);

        for (Child& child : running) {
            if (child.fd >= 0) Drain(child);
            if (!child.exited) Reap(child, false);
            if (child.exited && child.fd >= 0) {
                Drain(child); // whatever it wrote before it ended
                if (child.fd >= 0) {
                    close(child.fd);
                    child.fd = -1;
                }
            }

            std::optional<ProbeResult> plugin;
            std::string why;
            Parse parse = Parse::kIncomplete;
            while (child.done < child.files.size() &&
                   (parse = ParseReport(child.data, child.parsed, plugin, why)) == Parse::kDone) {
                const std::size_t index = child.files[child.done++];
                if (plugin) {
                    results[index] = std::move(*plugin);
                    results[index]->path = paths[index];
                } else
                    Report(options, paths[index], "it does not load as a VST 2 effect: " + why);
                startFile(child);
            }
            const bool damaged = child.done < child.files.size() && parse == Parse::kBad;
            // A file that takes long (a hang, or a plug-in that hangs only for a while) keeps its
            // child to itself and gives up its slot: the files queued behind it go to fresh
            // children at once, so hung files wait out their time limits side by side.
            if (!child.exited && !damaged && !child.slow && child.done < child.files.size() &&
                Clock::now() >= child.started + slowAfter) {
                pending.insert(pending.begin(), child.files.begin() + static_cast<std::ptrdiff_t>(child.done + 1),
                               child.files.end());
                child.files.resize(child.done + 1);
                child.slow = true;
                sawSlow = true;
            }
            // Its batch cut short, the child would go on to files now probed elsewhere.
            if (!child.exited && child.slow && child.done >= child.files.size()) {
                kill(-child.pid, SIGKILL);
                Reap(child, true);
                if (child.fd >= 0) {
                    close(child.fd);
                    child.fd = -1;
                }
            }
            if (!child.exited && Clock::now() >= child.deadline) child.timedOut = true;
            if (!child.exited && (damaged || child.timedOut)) {
                kill(-child.pid, SIGKILL);
                Reap(child, true);
                if (child.fd >= 0) {
                    close(child.fd);
                    child.fd = -1;
                }
            }
            if (damaged) child.failure = "its report was damaged";
            if (child.timedOut) child.failure = timedOut(child);

            if (child.exited && child.fd < 0 && child.done < child.files.size()) {
                std::size_t from = child.done;
                if (from == 0 || child.timedOut) Report(options, paths[child.files[from++]], child.failure);
                pending.insert(pending.begin(), child.files.begin() + static_cast<std::ptrdiff_t>(from),
                               child.files.end());
                child.done = child.files.size();
            }
        }
        for (Child& child : running)
            if (child.exited && child.fd < 0 && child.pidfd >= 0) {
                close(child.pidfd);
                child.pidfd = -1;
            }
        running.erase(std::remove_if(running.begin(), running.end(),
                                     [](const Child& c) { return c.exited && c.fd < 0; }),
                      running.end());

        if (options.tick && Clock::now() - lastTick >= std::chrono::milliseconds(50)) {
            lastTick = Clock::now();
            options.tick();
        }
    }
    return results;
}

} // namespace probe
