// The program as a user starts it: --help and --version answer without a window, and a second
// start with the same settings shows the first one's window instead of opening another.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const std::string kTavi = TAVI_BUILD_DIR "/bin/tavi";

class TaviInstance : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tavi-instance.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        fs::create_directory(dir_ / "runtime");
        fs::permissions(dir_ / "runtime", fs::perms::owner_all);
    }
    void TearDown() override {
        for (pid_t pid : started_) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        fs::remove_all(dir_);
    }

    // Tavi from the test's folder (portable: Config.ini there), on Qt's off-screen platform.
    pid_t Start(const std::string& log) {
        const pid_t pid = fork();
        if (pid == 0) {
            if (chdir(dir_.c_str()) != 0) _exit(127);
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
            setenv("XDG_RUNTIME_DIR", (dir_ / "runtime").c_str(), 1);
            setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
            setenv("TAVI_KS_DRIVERS", "sim", 1);
            setenv("LV2_PATH", (dir_ / "no-lv2").c_str(), 1);
            if (!freopen((dir_ / log).c_str(), "w", stderr)) _exit(127);
            execl(kTavi.c_str(), kTavi.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        started_.push_back(pid);
        return pid;
    }
    // The socket a running Tavi listens on, once it does.
    bool Listening(std::chrono::seconds within) {
        const auto until = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < until) {
            for (const auto& e : fs::directory_iterator(dir_ / "runtime"))
                if (e.is_socket()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // The exit status, or -1 when the process still runs after `within`.
    static int Ended(pid_t pid, std::chrono::seconds within) {
        const auto until = std::chrono::steady_clock::now() + within;
        do {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < until);
        return -1;
    }
    std::string Read(const std::string& name) const {
        std::ifstream in(dir_ / name);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fs::path dir_;
    std::vector<pid_t> started_;
};

std::string Output(const std::string& command, int* status) {
    std::string out;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    char buffer[4096];
    while (p && std::fgets(buffer, sizeof buffer, p)) out += buffer;
    *status = p ? pclose(p) : -1;
    return out;
}

} // namespace

TEST(TaviCommandLine, HelpAndVersionAnswerWithoutAWindow) {
    struct Case {
        const char* args;
        std::string says;
    } cases[] = {
        {"--version", "tavi " TAVI_VERSION "\n"},
        {"--help", "usage: tavi"},
        {"-h", "TAVI_KS_DRIVERS"},
    };
    for (const Case& c : cases) {
        int status = 0;
        // No display at all: an answer that tried to open a window would fail here.
        const std::string out = Output("env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb " + kTavi + " " + c.args, &status);
        EXPECT_EQ(status, 0) << c.args << ": " << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << c.args << ": " << out;
    }
}

TEST_F(TaviInstance, ASecondStartShowsTheFirstAndEnds) {
    const pid_t first = Start("first.log");
    ASSERT_TRUE(Listening(std::chrono::seconds(60))) << Read("first.log");

    const pid_t second = Start("second.log");
    EXPECT_EQ(Ended(second, std::chrono::seconds(10)), 0) << Read("second.log");
    EXPECT_NE(Read("second.log").find("already running"), std::string::npos) << Read("second.log");
    EXPECT_EQ(Ended(first, std::chrono::seconds(0)), -1) << "the first Tavi goes on";

    // A Tavi that was killed leaves its socket behind: the next start takes it over.
    kill(first, SIGKILL);
    waitpid(first, nullptr, 0);
    started_.erase(started_.begin());
    const pid_t third = Start("third.log");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(Ended(third, std::chrono::seconds(0)), -1) << Read("third.log");
    const pid_t fourth = Start("fourth.log");
    EXPECT_EQ(Ended(fourth, std::chrono::seconds(30)), 0) << Read("fourth.log");
    EXPECT_NE(Read("fourth.log").find("already running"), std::string::npos) << Read("fourth.log");
}

TEST_F(TaviInstance, SigtermSavesTheSettingsAndEndsCleanly) {
    {
        std::ofstream ini(dir_ / "Config.ini");
        ini << "[Control]\nVolume=40\n[Mine]\nfoo=bar\n";
    }
    const pid_t tavi = Start("tavi.log");
    ASSERT_TRUE(Listening(std::chrono::seconds(60))) << Read("tavi.log");
    kill(tavi, SIGTERM);
    EXPECT_EQ(Ended(tavi, std::chrono::seconds(30)), 0) << Read("tavi.log");
    started_.clear();
    // Written as the confirmed exit writes it: every setting, the user's lines kept.
    const std::string text = Read("Config.ini");
    EXPECT_NE(text.find("Volume=40\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Skin=0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[Mine]\nfoo=bar\n"), std::string::npos) << text;
}
