// The probe: child processes that load plug-ins, their time limit and their report.
#include "PluginProbe.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Paths of the built fixture plug-ins, in the two folders the build passes in.
std::string VstFixture(const std::string& kind) {
    return std::string(TAVI_VST_FIXTURE_DIR) + "/" + kind + ".so";
}
std::string LoadFixture(const std::string& kind) {
    return std::string(TAVI_LOAD_FIXTURE_DIR) + "/" + kind + ".so";
}
using Names = std::vector<std::string>;

// An empty name, a 127-byte one and one ending in a non-ASCII byte must all come back byte for
// byte, and an empty list decodes to an empty list rather than failing.
TEST(ProbeReport, RoundTripsAndRejectsDamage) {
    const Names names{"Hall", "", std::string(127, 'x'), "Room \xE9"};
    auto decoded = probe::DecodeReport(probe::EncodeReport(names));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, names);
    EXPECT_EQ(probe::DecodeReport(probe::EncodeReport({})), Names{});

    const std::string good = probe::EncodeReport({"A", "B"});
    // Damaged reports hold NUL separators, so each is built with an explicit length: the 11-byte
    // header plus the 6 bytes of "3\0A\0B\0" make 17. The last case gives an eleven-digit count
    // and no names at all.
    const std::string damaged[] = {
        "",                              // a child that said nothing
        good.substr(0, good.size() - 1), // cut short
        std::string("TAVIPROBE1\0"
                    "3\0A\0B\0",
                    17), // fewer names than counted
        std::string("TAVIPROBE1\0"
                    "1\0A\0B\0",
                    17), // more names than counted
        std::string("TAVIPROBE2\0"
                    "0\0",
                    13), // another format
        std::string("TAVIPROBE1\0"
                    "-1\0",
                    14), // not a count
        std::string("TAVIPROBE1\0"
                    "99999999999\0",
                    23),
    };
    for (const std::string& data : damaged) EXPECT_FALSE(probe::DecodeReport(data)) << data.size();
}

TEST(ProbeFiles, GoodFilesReportTheirProgramsAndBadOnesNothing) {
    struct Case {
        std::string path;
        std::optional<Names> programs;
    };
    // Results line up with the paths by index. The hanging fixture is listed twice, and each entry
    // gets its own result.
    const std::vector<Case> cases = {
        {VstFixture("gain"), Names{"Unity", "Half", "Double"}},
        {VstFixture("repeat"), Names{"Hall", "Room"}},
        {VstFixture("empty_first"), Names{}},
        {VstFixture("crash"), Names{"Unity", "Half", "Double"}}, // crashes only when processing
        {LoadFixture("noisy"), Names{"Alpha", "Beta"}},          // its chatter is not the report
        {VstFixture("null"), std::nullopt},
        {VstFixture("no_entry"), std::nullopt},
        {LoadFixture("load_crash"), std::nullopt},
        {LoadFixture("load_throw"), std::nullopt},
        {LoadFixture("load_hang"), std::nullopt},
        {LoadFixture("load_hang"), std::nullopt},
        {"/nonexistent/x.so", std::nullopt},
        {"-h", std::nullopt}, // a path is never an option of the helper
    };
    std::vector<std::string> paths;
    for (const Case& c : cases) paths.push_back(c.path);
    probe::ProbeOptions options;
    // Loads still running past this limit must come back with no report.
    options.timeoutMs = 2000;
    options.parallel = 4; // more files than children: the queue refills as children end
    int ticks = 0;
    // ProbeFiles calls tick while it waits, so the count only has to pass zero.
    options.tick = [&] { ++ticks; };
    auto results = probe::ProbeFiles(paths, options);
    ASSERT_EQ(results.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        ASSERT_EQ(results[i].has_value(), cases[i].programs.has_value()) << cases[i].path;
        if (results[i]) {
            EXPECT_EQ(results[i]->path, cases[i].path);
            EXPECT_EQ(results[i]->programs, *cases[i].programs) << cases[i].path;
        }
    }
    EXPECT_GT(ticks, 0) << "the caller is called back while it waits for the hanging ones";
}

TEST(ProbeFiles, NoChildIsLeftBehind) {
    probe::ProbeOptions options;
    options.timeoutMs = 500;
    // One child runs past the 500 ms limit and one ends by itself, and both must have been waited
    // for by the time ProbeFiles returns.
    probe::ProbeFiles({LoadFixture("load_hang"), VstFixture("gain")}, options);
    // Every child was waited for: there is none left to reap.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    // ECHILD, unlike a return of 0, means that no child exists at all, not merely that none has
    // ended yet.
    EXPECT_EQ(errno, ECHILD);
}

TEST(ProbeFiles, WithoutTheHelperLoadsInProcess) {
    // The helper path is process-wide, so it is put back before any ASSERT can return early and
    // leave later tests pointing nowhere.
    const std::string helper = probe::HelperPath();
    probe::SetHelperPath("/nonexistent/tavi_probe");
    auto results = probe::ProbeFiles({VstFixture("gain"), VstFixture("null")});
    probe::SetHelperPath(helper);
    ASSERT_TRUE(results[0]);
    EXPECT_EQ(results[0]->programs, (Names{"Unity", "Half", "Double"}));
    EXPECT_FALSE(results[1]);
}

} // namespace
