// The probe: child processes that load plug-ins, their time limit and their report.
#include "plugin_probe.h"

#include "aeffect.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

std::string VstFixture(const std::string& kind) {
    return std::string(TAVI_VST_FIXTURE_DIR) + "/" + kind + ".so";
}
std::string LoadFixture(const std::string& kind) {
    return std::string(TAVI_LOAD_FIXTURE_DIR) + "/" + kind + ".so";
}
using Names = std::vector<std::string>;

// A report as written, NULs and all (the literal's own terminator left out).
template <std::size_t N> std::string Wire(const char (&data)[N]) {
    return std::string(data, N - 1);
}

TEST(ProbeReport, RoundTripsAndRejectsDamage) {
    probe::ProbeResult plugin;
    plugin.programs = {"Hall", "", std::string(127, 'x'), "Room \xE9"};
    plugin.name = "Big Hall \xE5\xA4\xA7";
    plugin.vendor = std::string(127, 'v');
    plugin.category = 6;
    plugin.inputs = 2;
    auto decoded = probe::DecodeReport(probe::EncodeReport(plugin));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->programs, plugin.programs);
    EXPECT_EQ(decoded->name, plugin.name);
    EXPECT_EQ(decoded->vendor, plugin.vendor);
    EXPECT_EQ(decoded->category, 6);
    EXPECT_EQ(decoded->inputs, 2);
    EXPECT_EQ(decoded->path, "");
    decoded = probe::DecodeReport(probe::EncodeReport({}));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->programs, Names{});
    EXPECT_EQ(decoded->name, "");

    probe::ProbeResult two;
    two.programs = {"A", "B"};
    const std::string good = probe::EncodeReport(two);
    const std::string damaged[] = {
        "",                              // a child that said nothing
        good.substr(0, good.size() - 1), // cut short
        Wire("TAVIPROBE2\0N\0V\0" "0\0" "2\0" "3\0A\0B\0"),  // fewer names than counted
        Wire("TAVIPROBE2\0N\0V\0" "0\0" "2\0" "1\0A\0B\0"),  // more names than counted
        Wire("TAVIPROBE1\0" "0\0"),                              // another format
        Wire("TAVIPROBE2\0N\0V\0" "0\0" "2\0" "-1\0"),         // not a count
        Wire("TAVIPROBE2\0N\0V\0" "0\0" "2\0" "99999999999\0"), // beyond any count
        Wire("TAVIPROBE2\0N\0V\0" "x\0" "2\0" "0\0"),          // not a category
        Wire("TAVIPROBE2\0N\0V\0" "0\0" "-2\0" "0\0"),         // not an input count
    };
    for (const std::string& data : damaged) EXPECT_FALSE(probe::DecodeReport(data)) << data.size();
    const std::string longName = std::string("TAVIPROBE2", 11) + std::string(200, 'n') + std::string("\0V\0" "0\0" "2\0" "0\0", 9);
    EXPECT_FALSE(probe::DecodeReport(longName)) << "a name longer than any the helper sends";
    EXPECT_FALSE(probe::DecodeReport(std::string("TAVIFAIL1", 10))) << "a file that did not load";
    EXPECT_FALSE(probe::DecodeReport(good + good)) << "exactly one report";
}

TEST(ProbeFiles, ReportsWhatThePluginSaysItIs) {
    struct Case {
        std::string kind;
        std::string name, vendor;
        int category, inputs;
    } cases[] = {
        {"described", "Described Hall", "Fixture Works", kPlugCategRoomFx, 2},
        {"gain", "gain", "", kPlugCategUnknown, 2}, // no name of its own: the file's
        {"zero_io", "zero_io", "", kPlugCategUnknown, 0},
    };
    std::vector<std::string> paths;
    for (const Case& c : cases) paths.push_back(VstFixture(c.kind));
    auto results = probe::ProbeFiles(paths);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        ASSERT_TRUE(results[i]) << cases[i].kind;
        EXPECT_EQ(results[i]->name, cases[i].name);
        EXPECT_EQ(results[i]->vendor, cases[i].vendor);
        EXPECT_EQ(results[i]->category, cases[i].category) << cases[i].kind;
        EXPECT_EQ(results[i]->inputs, cases[i].inputs) << cases[i].kind;
    }
}

TEST(ProbeFiles, GoodFilesReportTheirProgramsAndBadOnesNothing) {
    struct Case {
        std::string path;
        std::optional<Names> programs;
    };
    const Names gain{"Unity", "Half", "Double"};
    // Two children take seven files each: crashes and hangs sit between good files, so a
    // child dies in the middle of its batch and the files after the culprit must still load.
    const std::vector<Case> cases = {
        {VstFixture("gain"), gain},
        {LoadFixture("load_crash"), std::nullopt},
        {VstFixture("repeat"), Names{"Hall", "Room"}},
        {LoadFixture("load_hang"), std::nullopt},
        {VstFixture("empty_first"), Names{}},
        {VstFixture("crash"), gain},                    // crashes only when processing
        {LoadFixture("noisy"), Names{"Alpha", "Beta"}}, // its chatter is not the report
        {VstFixture("null"), std::nullopt},
        {VstFixture("no_entry"), std::nullopt},
        {LoadFixture("load_throw"), std::nullopt},
        {VstFixture("gain"), gain},
        {"/nonexistent/x.so", std::nullopt},
        {"-h", std::nullopt}, // a path is never an option of the helper
        {VstFixture("gain"), gain},
    };
    std::vector<std::string> paths;
    for (const Case& c : cases) paths.push_back(c.path);
    probe::ProbeOptions options;
    options.timeoutMs = 2000;
    options.parallel = 2;
    int ticks = 0;
    options.tick = [&] { ++ticks; };
    auto results = probe::ProbeFiles(paths, options);
    ASSERT_EQ(results.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        ASSERT_EQ(results[i].has_value(), cases[i].programs.has_value()) << i << " " << cases[i].path;
        if (results[i]) {
            EXPECT_EQ(results[i]->path, cases[i].path);
            EXPECT_EQ(results[i]->programs, *cases[i].programs) << cases[i].path;
        }
    }
    EXPECT_GT(ticks, 0) << "the caller is called back while it waits for the hanging one";
}

TEST(ProbeFiles, HungFilesWaitOutTheirLimitSideBySide) {
    // Hung files among good ones, many more of them than children: one after another they would
    // cost their limit each; side by side about one limit in all, however many there are.
    for (int hung : {6, 16}) {
        std::vector<std::string> paths;
        for (int i = 0; i < hung; ++i) {
            paths.push_back(LoadFixture("load_hang"));
            paths.push_back(VstFixture("gain"));
        }
        probe::ProbeOptions options;
        options.timeoutMs = 3000;
        options.parallel = 2;
        std::vector<std::string> reasons;
        options.failed = [&](const std::string&, const std::string& why) { reasons.push_back(why); };
        const auto begin = std::chrono::steady_clock::now();
        auto results = probe::ProbeFiles(paths, options);
        const auto took = std::chrono::steady_clock::now() - begin;
        for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(results[i].has_value(), i % 2 == 1) << hung << " " << i;
        EXPECT_LT(took, std::chrono::milliseconds(3 * options.timeoutMs / 2)) << hung << " hung files";
        ASSERT_EQ(reasons.size(), static_cast<std::size_t>(hung));
        for (const auto& why : reasons) EXPECT_EQ(why.rfind("it did not finish loading within ", 0), 0u) << why;
        EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "every child was waited for";
    }
}

TEST(ProbeFiles, NoChildIsLeftBehind) {
    probe::ProbeOptions options;
    options.timeoutMs = 500;
    probe::ProbeFiles({LoadFixture("load_hang"), VstFixture("gain")}, options);
    // Every child was waited for: there is none left to reap.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(ProbeFiles, AProbeEndsWithTheProgramThatStartedIt) {
    const std::string pgidFile = testing::TempDir() + "/tavi_probe_orphan_pgid";
    std::remove(pgidFile.c_str());
    auto readPgid = [&] {
        int pgid = 0;
        if (FILE* in = std::fopen(pgidFile.c_str(), "r")) {
            if (std::fscanf(in, "%d", &pgid) != 1) pgid = 0;
            std::fclose(in);
        }
        return pgid;
    };
    setenv("TAVI_FIXTURE_PGID_FILE", pgidFile.c_str(), 1);
    prctl(PR_SET_CHILD_SUBREAPER, 1); // the orphaned probe comes to this process
    const std::string fixture = LoadFixture("load_fork_hang");
    const pid_t program = fork();
    if (program == 0) {
        // A program that dies while its probe is stuck in a plug-in (a crash, a failed start).
        std::thread([fixture] {
            probe::ProbeOptions options;
            options.timeoutMs = 60000;
            probe::ProbeFiles({fixture}, options);
        }).detach();
        for (int i = 0; i < 1000 && readPgid() == 0; ++i) usleep(10000);
        _exit(0);
    }
    unsetenv("TAVI_FIXTURE_PGID_FILE");
    waitpid(program, nullptr, 0);
    const int pgid = readPgid(); // the probe leads its own group
    int status = 0;
    pid_t reaped = 0;
    for (int i = 0; pgid > 1 && i < 500 && reaped <= 0; ++i) {
        reaped = waitpid(pgid, &status, WNOHANG);
        if (reaped <= 0) usleep(10000);
    }
    if (pgid > 1) {
        kill(-pgid, SIGKILL); // what the plug-in started, and the probe if it outlived the test
        while (waitpid(-pgid, nullptr, 0) > 0) {
        }
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    ASSERT_GT(pgid, 1) << "the fixture did not get to write its group";
    EXPECT_EQ(reaped, pgid) << "the probe outlived its program";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

TEST(ProbeFiles, ATimeOutEndsWhatThePluginStartedToo) {
    const std::string pgidFile = testing::TempDir() + "/tavi_probe_pgid";
    std::remove(pgidFile.c_str());
    setenv("TAVI_FIXTURE_PGID_FILE", pgidFile.c_str(), 1);
    // Orphans come to this process, so the test sees how the plug-in's own process ended.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    probe::ProbeOptions options;
    options.timeoutMs = 1500;
    auto results = probe::ProbeFiles({LoadFixture("load_fork_hang")}, options);
    unsetenv("TAVI_FIXTURE_PGID_FILE");
    EXPECT_FALSE(results[0]);

    int pgid = 0;
    if (FILE* in = std::fopen(pgidFile.c_str(), "r")) {
        if (std::fscanf(in, "%d", &pgid) != 1) pgid = 0;
        std::fclose(in);
    }
    int status = 0;
    pid_t reaped = 0;
    if (pgid > 1) {
        for (int i = 0; i < 200 && reaped == 0; ++i) {
            reaped = waitpid(-pgid, &status, WNOHANG);
            if (reaped == 0) usleep(10000);
        }
        // Whatever outlived the probe is ended here, not left running.
        kill(-pgid, SIGKILL);
        while (waitpid(-pgid, nullptr, 0) > 0) {
        }
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);

    ASSERT_GT(pgid, 1) << "the fixture did not get to write its group";
    EXPECT_NE(pgid, getpgrp()) << "the probe runs in a group of its own";
    ASSERT_GT(reaped, 0) << "the plug-in's own process outlived the time-out";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

TEST(ProbeFiles, WithoutTheHelperLoadsInProcess) {
    const std::string helper = probe::HelperPath();
    probe::SetHelperPath("/nonexistent/tavi_probe");
    auto results = probe::ProbeFiles({VstFixture("gain"), VstFixture("null")});
    probe::SetHelperPath(helper);
    ASSERT_TRUE(results[0]);
    EXPECT_EQ(results[0]->programs, (Names{"Unity", "Half", "Double"}));
    EXPECT_FALSE(results[1]);
}

} // namespace
