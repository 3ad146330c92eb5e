// Third-party plug-ins keep settings of their own under the user's home (LSP its UI scaling and
// whether its greeting was shown, others their last folder): a test that loads them must not
// read or change the real user's, nor depend on what an earlier run left there. Each test
// program that includes this runs in a home folder of its own, made fresh at its start and
// removed at its end; the plug-ins' helper processes inherit it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace testsupport {

class PrivateHome : public ::testing::Environment {
public:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "tavi-home.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        home_ = pattern;
        setenv("HOME", home_.c_str(), 1);
        const std::pair<const char*, const char*> folders[] = {{"XDG_CONFIG_HOME", ".config"},
                                                               {"XDG_CACHE_HOME", ".cache"},
                                                               {"XDG_DATA_HOME", ".local/share"},
                                                               {"XDG_STATE_HOME", ".local/state"}};
        for (const auto& [variable, folder] : folders) {
            std::filesystem::create_directories(home_ / folder);
            setenv(variable, (home_ / folder).c_str(), 1);
        }
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(home_, ec);
    }

private:
    std::filesystem::path home_;
};

// At namespace scope in one file of a test program: `TAVI_PRIVATE_HOME();`
#define TAVI_PRIVATE_HOME()                                                                            \
    [[maybe_unused]] const ::testing::Environment* const taviPrivateHome =                               \
        ::testing::AddGlobalTestEnvironment(new ::testsupport::PrivateHome)

} // namespace testsupport
