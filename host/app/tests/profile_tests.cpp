// The private-profile semantics Config.ini relies on.
#include "profile_ini.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Each test gets its own empty folder under the system temp folder, named from the process id and
// the test's name so that runs and tests never share a file. path_ is the settings file inside it,
// which tests create, damage or replace.
class ProfileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("tavi-profile-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        path_ = (dir_ / "Config.ini").string();
    }
    void TearDown() override {
        // Owner rights are added back to the folder and the file first, so permissions a test left
        // behind do not stop the removal.
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
        if (fs::exists(path_)) fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(dir_);
    }
    // Both helpers use binary mode, so \r\n line ends and any other bytes are written and compared
    // exactly as given.
    void Put(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
    std::string Text() const {
        std::ifstream in(path_, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path dir_;
    std::string path_;
};

TEST_F(ProfileTest, MissingFileGivesDefaultsAndFirstWriteCreatesIt) {
    // Reads of a missing file return the defaults and leave no file behind.
    EXPECT_EQ(profile::GetInt("Control", "BufferSize", 3, path_), 3);
    EXPECT_EQ(profile::GetString("Device", "Input", "None", path_), "None");
    EXPECT_FALSE(fs::exists(path_));
    ASSERT_TRUE(profile::WriteString("Control", "UseVst", "1", path_));
    ASSERT_TRUE(profile::WriteString("Control", "BufferSize", "7", path_));
    ASSERT_TRUE(profile::WriteString("Device", "Input", "USB Mic", path_));
    // The first write creates the file. A new key joins the end of its section, and a new section
    // is appended after a blank line.
    EXPECT_EQ(Text(), "[Control]\nUseVst=1\nBufferSize=7\n\n[Device]\nInput=USB Mic\n");
    // Section and key names match without regard to case.
    EXPECT_EQ(profile::GetInt("control", "buffersize", 3, path_), 7);
    EXPECT_EQ(profile::GetString("DEVICE", "input", "None", path_), "USB Mic");
}

TEST_F(ProfileTest, IntegersReadAsTheClassicParse) {
    struct Case {
        const char* value;
        int expected;
    } cases[] = {
        {"12", 12}, {"  42  ", 42}, {"-5", -5},        {"+8", 8},   {"30abc", 30}, {"abc", 0},
        {"", 99},   {"\"17\"", 17}, {"4294967297", 1}, {"0x10", 0}, {"2.9", 2},    {"- 3", 0},
    };
    // Each value is read as a leading integer. Spaces and quotes are dropped, and digits stop at
    // the first other character ("30abc" is 30, "0x10" is 0, "2.9" is 2). No digits gives 0, but
    // an empty value gives the default. "4294967297" (2^32 + 1) wraps to 1 in 32 bits.
    for (const Case& c : cases) {
        Put(std::string("[Control]\nVolume=") + c.value + "\n");
        EXPECT_EQ(profile::GetInt("Control", "Volume", 99, path_), c.expected)
            << "value \"" << c.value << "\"";
    }
}

TEST_F(ProfileTest, StringsAreTrimmedUnquotedAndCutTo127BytesOnACharacterBoundary) {
    const std::string han = "\xE9\x9F\xB3"; // one three-byte character
    std::string longValue;
    for (int i = 0; i < 60; ++i) longValue += han; // 180 bytes
    // The \r\n line ends, the spaces around the = and the spaces and quotes around the value must
    // all be stripped from what is read.
    Put("[Device]\r\nInput =  \"Line In\"  \r\nOutput=" + longValue + "\r\n");
    EXPECT_EQ(profile::GetString("Device", "Input", "None", path_), "Line In");
    // 127 bytes hold 42 three-byte characters with one byte over (42 × 3 = 126), and that byte is
    // dropped rather than keeping part of a character.
    std::string cut = profile::GetString("Device", "Output", "None", path_);
    EXPECT_EQ(cut.size(), 126u); // 42 whole characters; a 43rd would need byte 129
    EXPECT_EQ(cut, longValue.substr(0, 126));
    std::string def(200, 'x');
    // The default is cut to the same limit, and being ASCII it ends at exactly kMaxString bytes.
    EXPECT_EQ(profile::GetString("Device", "Nothing", def.c_str(), path_).size(), profile::kMaxString);
}

TEST_F(ProfileTest, WritingKeepsEveryOtherLineByteForByte) {
    const std::string before = "; written by hand\r\n"
                               "[Control]\r\n"
                               "UseVst=0\r\n"
                               "Mine = keep me\r\n"
                               "\r\n"
                               "[Other]\r\n"
                               "key=value\r\n"
                               "just a line\r\n";
    Put(before);
    // An existing key changes in place. A new key goes after the last key line of its section,
    // before the blank line that closes it. A new section goes at the end after a blank line, in
    // the file's own \r\n line ends.
    ASSERT_TRUE(profile::WriteString("Control", "UseVst", "1", path_));
    ASSERT_TRUE(profile::WriteString("Control", "Skin", "4", path_));
    ASSERT_TRUE(profile::WriteString("Plugins", "Vst", "Kessa", path_));
    EXPECT_EQ(Text(), "; written by hand\r\n"
                      "[Control]\r\n"
                      "UseVst=1\r\n"
                      "Mine = keep me\r\n"
                      "Skin=4\r\n"
                      "\r\n"
                      "[Other]\r\n"
                      "key=value\r\n"
                      "just a line\r\n"
                      "\r\n"
                      "[Plugins]\r\n"
                      "Vst=Kessa\r\n");
    EXPECT_EQ(profile::GetString("Control", "Mine", "", path_), "keep me");
}

TEST_F(ProfileTest, AByteOrderMarkIsReadPastAndKept) {
    const std::string bom = "\xEF\xBB\xBF";
    struct Case {
        const char* what;
        std::string before, after;
    } cases[] = {
        {"first line a section", bom + "[Control]\nVolume=40\n", bom + "[Control]\nVolume=30\nSkin=4\n"},
        {"Windows line ends", bom + "[Control]\r\nVolume=40\r\n",
         bom + "[Control]\r\nVolume=30\r\nSkin=4\r\n"},
        {"a comment first", bom + "; mine\n[Control]\nVolume=40\n",
         bom + "; mine\n[Control]\nVolume=30\nSkin=4\n"},
    };
    // The mark must not join the first line: as part of "[Control]" the section would not match,
    // the read would give 0 and the commit would add a second [Control].
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Put(c.before);
        EXPECT_EQ(profile::GetInt("Control", "Volume", 0, path_), 40);
        // The Writer gathers both keys and writes them in one commit: the first changes in place
        // and the second is added under it.
        profile::Writer writer(path_);
        writer.Set("Control", "Volume", "30");
        writer.Set("Control", "Skin", "4");
        ASSERT_TRUE(writer.Commit());
        EXPECT_EQ(Text(), c.after); // one [Control], the mark still first
    }
    // Only a mark: an empty file that keeps it.
    Put(bom);
    EXPECT_EQ(profile::GetString("Control", "Skin", "None", path_), "None");
    ASSERT_TRUE(profile::WriteString("Control", "Skin", "1", path_));
    // With only the mark in the file, the new section goes right after it, with \n line ends.
    EXPECT_EQ(Text(), bom + "[Control]\nSkin=1\n");
}

TEST_F(ProfileTest, ALineBreakInAValueCannotAddLines) {
    // Only "Mic" reads back and no [Control] section appears, so the text after a line break in a
    // value becomes neither a key nor a section.
    ASSERT_TRUE(profile::WriteString("Device", "Input", "Mic\n[Control]\nUseVst=1", path_));
    EXPECT_EQ(profile::GetString("Device", "Input", "None", path_), "Mic");
    EXPECT_EQ(profile::GetInt("Control", "UseVst", 0, path_), 0);
}

TEST_F(ProfileTest, BadFilesGiveDefaultsAndAreNotClobbered) {
    // Binary garbage: no section matches, defaults come back; a write keeps the garbage.
    std::string garbage("\x00\xff\xfe[Con\x01trol]\n=\n\x00=\x00\n[[[", 22);
    // The garbage is built with an explicit length because it holds NUL bytes. Written raw, it
    // matches no [Control] section.
    Put(garbage);
    EXPECT_EQ(profile::GetInt("Control", "BufferSize", 3, path_), 3);
    ASSERT_TRUE(profile::WriteString("Control", "BufferSize", "5", path_));
    // The original bytes must still open the file, with the new section after them.
    EXPECT_EQ(Text().substr(0, garbage.size()), garbage);
    EXPECT_EQ(profile::GetInt("Control", "BufferSize", 3, path_), 5);

    // A folder where the file should be.
    fs::remove(path_);
    // A folder at the settings path: reads give the default, and the write fails without touching
    // the folder.
    fs::create_directory(path_);
    EXPECT_EQ(profile::GetString("Device", "Input", "None", path_), "None");
    EXPECT_FALSE(profile::WriteString("Device", "Input", "x", path_));
    EXPECT_TRUE(fs::is_directory(path_));
    fs::remove(path_);

    // A read-only file stays as it is (root may write anyway: only check when it cannot).
    Put("[Control]\nSkin=2\n");
    fs::permissions(path_, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    if (access(path_.c_str(), W_OK) != 0) {
        EXPECT_FALSE(profile::WriteString("Control", "Skin", "3", path_));
        EXPECT_EQ(Text(), "[Control]\nSkin=2\n");
    }
}

// Reads that would block (a FIFO without a writer) or never end (a device) must not.
TEST_F(ProfileTest, OnlyRegularFilesAreReadOrReplaced) {
    // The read runs on a detached thread so that a blocking open cannot hang the test. The path is
    // captured by value, and the promise by reference, which the wait below keeps alive until it
    // is set.
    ASSERT_EQ(mkfifo(path_.c_str(), 0644), 0);
    std::promise<std::string> read;
    auto got = read.get_future();
    std::thread([&read, path = path_] { read.set_value(profile::GetString("Device", "Input", "None", path)); })
        .detach();
    if (got.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        ADD_FAILURE() << "reading a FIFO blocked";
        std::ofstream unblock(path_); // lets the stuck reader go
        got.wait();
    } else {
        EXPECT_EQ(got.get(), "None");
    }
    // The write refuses the FIFO rather than putting a regular file in its place.
    EXPECT_FALSE(profile::WriteString("Device", "Input", "x", path_));
    EXPECT_TRUE(fs::is_fifo(path_));
    fs::remove(path_);

    // Far larger than any settings file: neither read nor rewritten.
    Put("[Control]\nSkin=2\n" + std::string(profile::kMaxFileSize, ';'));
    // "[Control]\nSkin=2\n" is 17 bytes, so the file is 17 bytes over kMaxFileSize. The key sits
    // at its start yet reads as the default 0, and the write leaves the size unchanged.
    EXPECT_EQ(profile::GetInt("Control", "Skin", 0, path_), 0);
    EXPECT_FALSE(profile::WriteString("Control", "Skin", "3", path_));
    EXPECT_EQ(fs::file_size(path_), 17 + profile::kMaxFileSize);
}

TEST_F(ProfileTest, AFailedWriteLeavesTheOldFileWhole) {
    // The file system fills up after 8 KiB: a rewrite in place would cut the file there.
    std::string old = "; the user's notes\n[Control]\nSkin=2\n";
    // Note lines of about 70 bytes are added until the file passes 20000 bytes, far past the
    // 8192-byte cap set below.
    for (int i = 0; old.size() < 20000; ++i) old += "Note" + std::to_string(i) + "=" + std::string(60, 'n') + "\n";
    Put(old);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // RLIMIT_FSIZE makes writes past 8192 bytes fail. With SIGXFSZ ignored, such a write returns
    // an error instead of the signal ending the test process.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 8192;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written = profile::WriteString("Control", "Skin", "3", path_);
    // The cap and the handler are restored before the checks, so the test output and later tests
    // are written without them.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(written);
    EXPECT_EQ(Text(), old);
    // The old text must be whole and the folder must hold only that file, so the failed attempt
    // left no file of its own behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << "no temporary left";
}

TEST_F(ProfileTest, AWriterWritesEveryKeyAtOnceOnCommit) {
    Put("[Control]\r\nSkin=2\r\n; kept\r\n");
    // Unusual permissions (rw-r-----) are set so that the check below shows the commit keeping
    // them on the file it writes.
    fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    profile::Writer ini(path_);
    ini.Set("Control", "Skin", "4");
    ini.Set("Control", "Volume", "80");
    ini.Set("Device", "Input", "Mic");
    EXPECT_EQ(Text(), "[Control]\r\nSkin=2\r\n; kept\r\n") << "nothing is written before the commit";
    ASSERT_TRUE(ini.Commit());
    // Skin changes in place, Volume goes after "; kept" as the section's last line, and [Device]
    // is new, all with the file's \r\n line ends.
    EXPECT_EQ(Text(), "[Control]\r\nSkin=4\r\n; kept\r\nVolume=80\r\n\r\n[Device]\r\nInput=Mic\r\n");
    EXPECT_EQ(fs::status(path_).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(ProfileTest, RemovingAKeyDropsItsLineOnlyAndAMissingOneChangesNothing) {
    Put("[Plugins]\r\nVst=A\r\n; kept\r\nvst2=B\r\n[Other]\r\nVst3=C\r\n");
    profile::Writer ini(path_);
    ini.Remove("Plugins", "VST2"); // matched without regard to case, as reads are
    ini.Remove("Plugins", "Vst3"); // only in another section
    ini.Remove("Nowhere", "Vst");
    ASSERT_TRUE(ini.Commit());
    // Only vst2's line goes: Vst3 exists only under [Other], and Nowhere is no section, so both of
    // those removals do nothing.
    EXPECT_EQ(Text(), "[Plugins]\r\nVst=A\r\n; kept\r\n[Other]\r\nVst3=C\r\n");

    // A value written in place keeps the file's last line break too.
    ASSERT_TRUE(profile::WriteString("Other", "Vst3", "D", path_));
    EXPECT_EQ(Text(), "[Plugins]\r\nVst=A\r\n; kept\r\n[Other]\r\nVst3=D\r\n");

    const std::string before = Text();
    profile::Writer none(path_);
    none.Remove("Plugins", "Gone");
    ASSERT_TRUE(none.Commit());
    EXPECT_EQ(Text(), before);
}

TEST_F(ProfileTest, ASymlinkedFileIsReplacedBesideItsTargetAndTheLinkKept) {
    fs::create_directories(dir_ / "real");
    const fs::path target = dir_ / "real" / "tavi.ini";
    std::ofstream(target) << "[Control]\nSkin=2\n";
    // The link holds a relative target, which is resolved against the link's own folder, dir_.
    fs::create_symlink("real/tavi.ini", path_);
    ASSERT_TRUE(profile::WriteString("Control", "Skin", "3", path_));
    EXPECT_TRUE(fs::is_symlink(path_));
    EXPECT_EQ(profile::GetInt("Control", "Skin", 0, target.string()), 3);
    // real/ holds only the target, and dir_ holds only real/ and the link, so no temporary file is
    // left beside either.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "real"), fs::directory_iterator()), 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
}

// A link whose target does not exist yet is written through, as a live one: replacing it by a
// file would cut the user's settings off from where they keep them.
TEST_F(ProfileTest, ADanglingSymlinkIsWrittenThroughToItsTarget) {
    fs::create_directories(dir_ / "real");
    const fs::path target = dir_ / "real" / "tavi.ini";
    fs::create_symlink("real/tavi.ini", path_);
    profile::Writer ini(path_);
    ini.Set("Control", "Skin", "3");
    ASSERT_TRUE(ini.Commit()) << ini.Error();
    EXPECT_TRUE(fs::is_symlink(path_));
    EXPECT_EQ(profile::GetInt("Control", "Skin", 0, target.string()), 3);
}

TEST_F(ProfileTest, AFailedCommitSaysWhy) {
    fs::create_directories(dir_ / "gone");
    const std::string inside = (dir_ / "gone" / "Config.ini").string();
    // The Writer is made while the folder exists. The folder is then replaced by a plain file, so
    // the commit fails and Error() gives the system's text for ENOTDIR.
    profile::Writer ini(inside);
    fs::remove_all(dir_ / "gone");
    std::ofstream(dir_ / "gone") << "a file where the folder was"; // cannot be made a folder again
    ini.Set("Control", "Skin", "3");
    EXPECT_FALSE(ini.Commit());
    EXPECT_EQ(ini.Error(), "Not a directory");
    fs::create_directory(path_);
    profile::Writer folder(path_);
    folder.Set("Control", "Skin", "3");
    EXPECT_FALSE(folder.Commit());
    EXPECT_NE(folder.Error().find("not a readable settings file"), std::string::npos) << folder.Error();
}

TEST_F(ProfileTest, OnlyAnOversizedRegularFileIsSetAside) {
    // An empty string means nothing was set aside, both with no file and with a small one, and the
    // small one stays untouched.
    EXPECT_EQ(profile::SetAsideIfTooLarge(path_), "") << "no file";
    Put("[Control]\nSkin=2\n");
    EXPECT_EQ(profile::SetAsideIfTooLarge(path_), "");
    EXPECT_EQ(Text(), "[Control]\nSkin=2\n");
    Put(std::string(profile::kMaxFileSize + 1, ';'));
    // One byte over kMaxFileSize: the file moves to the path plus ".too-large" and keeps its full
    // size.
    EXPECT_EQ(profile::SetAsideIfTooLarge(path_), path_ + ".too-large");
    EXPECT_FALSE(fs::exists(path_));
    EXPECT_EQ(fs::file_size(path_ + ".too-large"), profile::kMaxFileSize + 1);
}

TEST_F(ProfileTest, PathsOfAnyLengthWork) {
    fs::path deep = dir_;
    // Twelve folders of 50 letters add 12 × 51 = 612 bytes with their separators, so the path
    // passes 600 bytes.
    for (int i = 0; i < 12; ++i)
        deep /= std::string(50, static_cast<char>('a' + i));
    fs::create_directories(deep);
    const std::string path = (deep / "Config.ini").string();
    ASSERT_GT(path.size(), 600u);
    ASSERT_TRUE(profile::WriteString("Plugins", "Vst", "Kessa", path));
    EXPECT_EQ(profile::GetString("Plugins", "Vst", "None", path), "Kessa");
}

} // namespace
