// Private sound servers for tests and benchmarks: a PipeWire instance of its own (D-Bus
// session bus, pipewire, wireplumber in a private runtime folder) with a sink and a source
// whose loop is linked, and a JACK server with the dummy backend under a unique name.
// Each says why when it cannot start (a package missing), so that a test can skip.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace soundservers {

namespace fs = std::filesystem;

inline std::string UniqueName(const char* stem) {
    static std::atomic<int> counter{0};
    return std::string(stem) + "-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

// A child process with extra environment, its output discarded; ended with SIGTERM.
class Child {
public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { Stop(); }

    bool Start(const std::vector<std::string>& args, const std::vector<std::string>& env) {
        std::vector<std::string> envStrings;
        for (char** e = environ; *e; ++e) envStrings.emplace_back(*e);
        for (const auto& kv : env) {
            const std::string key = kv.substr(0, kv.find('=') + 1);
            std::erase_if(envStrings, [&](const std::string& s) { return s.rfind(key, 0) == 0; });
            envStrings.push_back(kv);
        }
        std::vector<char*> argv, envp;
        std::vector<std::string> a = args;
        for (auto& s : a) argv.push_back(s.data());
        argv.push_back(nullptr);
        for (auto& s : envStrings) envp.push_back(s.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        const int r = posix_spawnp(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        if (r != 0) pid_ = 0;
        return pid_ > 0;
    }
    bool Running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
    void Signal(int signal) const {
        if (pid_ > 0) kill(pid_, signal);
    }
    void Stop(int signal = SIGTERM) {
        if (pid_ <= 0) return;
        kill(pid_, signal);
        for (int i = 0; i < 300 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }

private:
    pid_t pid_ = 0;
};

inline bool Installed(const char* program) {
    for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"})
        if (access((std::string(dir) + program).c_str(), X_OK) == 0) return true;
    return false;
}

template <class F> bool WaitUntil(F done, int ms) {
    for (int i = 0; i < ms / 20; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

inline std::string Run(const std::string& command) {
    std::string out;
    if (FILE* p = popen((command + " 2>&1").c_str(), "r")) {
        char buf[4096];
        while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        pclose(p);
    }
    return out;
}

// A private PipeWire server with the sink "Karaoke Sink" and the source "Karaoke Mic"; the
// sink's monitor feeds the source, so whatever is played comes back as captured.
class PrivatePipeWire {
public:
    static constexpr const char* kSink = "Karaoke Sink";
    static constexpr const char* kSource = "Karaoke Mic";

    PrivatePipeWire() : dir_(fs::temp_directory_path() / UniqueName("tavi-pw")) {}
    ~PrivatePipeWire() {
        Stop();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // Empty on success, else why the server is not available.
    std::string Start() {
        for (const char* p : {"dbus-daemon", "pipewire", "wireplumber", "pw-cli", "pw-link"})
            if (!Installed(p)) return std::string(p) + " is not installed (scripts/install-deps.sh)";
        fs::create_directories(dir_ / "run");
        fs::create_directories(dir_ / "home");
        chmod((dir_ / "run").c_str(), 0700);
        env_ = {"XDG_RUNTIME_DIR=" + (dir_ / "run").string(), "PIPEWIRE_RUNTIME_DIR=" + (dir_ / "run").string(),
                "HOME=" + (dir_ / "home").string(), "XDG_CONFIG_HOME=" + (dir_ / "home/config").string(),
                "XDG_STATE_HOME=" + (dir_ / "home/state").string(),
                "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir_ / "run/bus").string(), "PIPEWIRE_DEBUG=0",
                "WIREPLUMBER_DEBUG=0", "DISPLAY="};
        if (!dbus_.Start({"dbus-daemon", "--config-file=/usr/share/dbus-1/session.conf",
                          "--address=unix:path=" + (dir_ / "run/bus").string(), "--nofork", "--nopidfile"},
                         env_) ||
            !WaitUntil([&] { return fs::exists(dir_ / "run/bus"); }, 5000))
            return "dbus-daemon did not start";
        if (!StartServer()) return "pipewire did not start";
        if (!wireplumber_.Start({"wireplumber"}, env_)) return "wireplumber did not start";
        if (!CreateNodes()) return "the test nodes could not be made: " + lastOutput_;
        return {};
    }

    // Applies the server's environment to this process (the in-process client finds it so).
    void Enter() const {
        for (const auto& kv : env_) {
            const auto eq = kv.find('=');
            setenv(kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str(), 1);
        }
    }
    // The environment as a shell prefix, for command lines.
    std::string ShellEnv() const {
        std::string s;
        for (const auto& kv : env_) s += kv.substr(0, kv.find('=') + 1) + "'" + kv.substr(kv.find('=') + 1) + "' ";
        return s;
    }

    void Stop() {
        wireplumber_.Stop();
        pipewire_.Stop();
        dbus_.Stop();
    }
    // The server dies under its clients (SIGKILL: no goodbye).
    void KillServer() { pipewire_.Stop(SIGKILL); }
    bool Restart() {
        wireplumber_.Stop();
        pipewire_.Stop(SIGKILL);
        std::error_code ec;
        fs::remove(dir_ / "run/pipewire-0", ec);
        fs::remove(dir_ / "run/pipewire-0.lock", ec);
        return StartServer() && wireplumber_.Start({"wireplumber"}, env_) && CreateNodes();
    }
    // Removes a node by its name, as unplugging a device would.
    bool DestroyNode(const std::string& nodeName) {
        const std::string id = NodeId(nodeName);
        if (id.empty()) return false;
        Run(ShellEnv() + "pw-cli destroy " + id);
        return WaitUntil([&] { return NodeId(nodeName).empty(); }, 3000);
    }
    std::string NodeId(const std::string& nodeName) {
        const std::string out = Run(ShellEnv() + "pw-cli ls Node");
        std::string id;
        std::size_t begin = 0;
        while (begin < out.size()) {
            std::size_t end = out.find('\n', begin);
            if (end == std::string::npos) end = out.size();
            const std::string line = out.substr(begin, end - begin);
            if (line.rfind("\tid ", 0) == 0) id = line.substr(4, line.find(',') - 4);
            if (line.find("node.name = \"" + nodeName + "\"") != std::string::npos) return id;
            begin = end + 1;
        }
        return {};
    }

private:
    bool StartServer() {
        return pipewire_.Start({"pipewire"}, env_) && WaitUntil([&] { return fs::exists(dir_ / "run/pipewire-0"); }, 5000);
    }
    bool CreateNodes() {
        const std::string common = "factory.name=support.null-audio-sink object.linger=true audio.position=[FL FR] "
                                   "audio.rate=48000";
        for (int attempt = 0; attempt < 50; ++attempt) {
            lastOutput_ = Run(ShellEnv() + "pw-cli create-node adapter '{ " + common +
                              " node.name=karaoke-sink node.description=\"Karaoke Sink\" media.class=Audio/Sink }'");
            if (lastOutput_.find("rror") == std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        lastOutput_ += Run(ShellEnv() + "pw-cli create-node adapter '{ " + common +
                           " node.name=karaoke-mic node.description=\"Karaoke Mic\" media.class=Audio/Source/Virtual }'");
        return WaitUntil(
            [&] {
                const std::string a = Run(ShellEnv() + "pw-link karaoke-sink:monitor_FL karaoke-mic:input_FL");
                const std::string b = Run(ShellEnv() + "pw-link karaoke-sink:monitor_FR karaoke-mic:input_FR");
                const std::string links = Run(ShellEnv() + "pw-link -l");
                return links.find("karaoke-mic:input_FL") != std::string::npos &&
                       links.find("karaoke-mic:input_FR") != std::string::npos;
            },
            10000);
    }

    fs::path dir_;
    std::vector<std::string> env_;
    Child dbus_, pipewire_, wireplumber_;
    std::string lastOutput_;
};

// A JACK server with the dummy backend (two capture and two playback ports of "system").
class PrivateJack {
public:
    PrivateJack() : name_(UniqueName("tavi-jack")) {}
    ~PrivateJack() {
        // A killed server keeps its entry in JACK's machine-wide table of servers (a handful of
        // slots): one started under the same name reclaims it, and a clean stop frees it.
        if (killed_ && !jackd_.Running()) Start(period_);
        jackd_.Stop();
        // Semaphores of clients the killed server never saw leave.
        std::error_code ec;
        for (const auto& f : fs::directory_iterator("/dev/shm", ec))
            if (f.path().filename().string().rfind("jack_sem.", 0) == 0 &&
                f.path().filename().string().find("_" + name_ + "_") != std::string::npos)
                fs::remove(f.path(), ec);
    }

    std::string Start(unsigned period = 480) {
        period_ = period;
        killed_ = false;
        if (!Installed("jackd")) return "jackd is not installed (scripts/install-deps.sh)";
        ReclaimDeadSlots();
        if (!jackd_.Start({"jackd", "--no-realtime", "-n", name_, "-d", "dummy", "-r", "48000", "-p",
                           std::to_string(period), "-C", "2", "-P", "2"},
                          {}))
            return "jackd did not start";
        Enter();
        if (!WaitUntil([&] { return Run(ShellEnv() + "jack_lsp").find("system:capture_1") != std::string::npos; },
                       5000))
            return "the JACK server did not come up";
        return {};
    }
    void Enter() const {
        setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
        setenv("JACK_NO_START_SERVER", "1", 1);
    }
    std::string ShellEnv() const { return "JACK_DEFAULT_SERVER='" + name_ + "' JACK_NO_START_SERVER=1 "; }
    const std::string& Name() const { return name_; }
    void KillServer() {
        jackd_.Stop(SIGKILL);
        killed_ = true;
    }
    void Stop() { jackd_.Stop(); }
    // A frozen server keeps its clients connected and answers none of them.
    void Freeze(bool frozen) { jackd_.Signal(frozen ? SIGSTOP : SIGCONT); }

private:
    // A test process killed before its server stopped (a timeout, an interrupted run) leaves
    // the server's slot taken for good: JACK frees a dead server's slot only when a server of
    // the same name starts. Once the few slots are gone no server starts on the machine, so
    // the slots of our own servers whose test process is gone are reclaimed that way first.
    static void ReclaimDeadSlots() {
        std::string table;
        if (FILE* f = std::fopen("/dev/shm/jack-shm-registry", "rb")) {
            char buf[4096];
            while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) table.append(buf, n);
            std::fclose(f);
        }
        const std::string stem = "tavi-jack-";
        for (std::size_t at = table.find(stem); at != std::string::npos; at = table.find(stem, at + 1)) {
            // Kept as "jack-<uid>:<name>:" in a zero-padded field.
            const std::size_t end = table.find_first_of(std::string(":\0", 2), at);
            const std::string name = table.substr(at, end == std::string::npos ? std::string::npos : end - at);
            const pid_t owner = static_cast<pid_t>(std::atol(name.c_str() + stem.size()));
            if (owner <= 0 || owner == getpid() || kill(owner, 0) == 0 || errno != ESRCH) continue;
            Child jackd;
            if (!jackd.Start({"jackd", "--no-realtime", "-n", name, "-d", "dummy", "-r", "48000", "-p", "480"}, {}))
                continue;
            const std::string env = "JACK_DEFAULT_SERVER='" + name + "' JACK_NO_START_SERVER=1 ";
            WaitUntil([&] { return Run(env + "jack_lsp").find("system:") != std::string::npos || !jackd.Running(); },
                      3000);
            jackd.Stop(); // a clean stop frees the slot
        }
    }

    std::string name_;
    Child jackd_;
    unsigned period_ = 480;
    bool killed_ = false;
};

} // namespace soundservers
