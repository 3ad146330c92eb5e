/*
 * Tests the plug-in scan with copies of the gain fixture in a temporary folder. It covers the name
 * taken from a path, which file names count as plug-ins, a recursive walk that reports each
 * plug-in file once, CVstHost refusing files that are not regular, and ReadPlugin giving program
 * names or nothing.
 */
#include "FixtureLib.h"
#include "plugin_scan.h"

#include <gtest/gtest.h>

#include "CVstHost.h"

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;

TEST(PluginScan, NameRule) {
    struct Case {
        const char* path;
        const char* name;
    } cases[] = {
        {"Plugins/Kessa.so", "Kessa"}, {"a/b/y.z.so", "y.z"}, {"Bare.so", "Bare"},
        {"dir.d/noext", ""},           {"x/.so", ""},         {"/abs/Varnel.so", "Varnel"},
    };
    // The name is the last path part with ".so" cut off, so "a/b/y.z.so" gives "y.z"; without that
    // suffix, or with nothing before it, the name is empty.
    for (const auto& c : cases) EXPECT_EQ(pluginscan::PluginName(c.path), c.name) << c.path;
}

TEST(PluginScan, FileNameRule) {
    EXPECT_TRUE(pluginscan::IsPluginFileName("A.so"));
    EXPECT_TRUE(pluginscan::IsPluginFileName("x.so"));
    EXPECT_FALSE(pluginscan::IsPluginFileName(".so")); // nothing before the suffix
    EXPECT_FALSE(pluginscan::IsPluginFileName("c.SO"));
    EXPECT_FALSE(pluginscan::IsPluginFileName("a.so.1"));
    EXPECT_FALSE(pluginscan::IsPluginFileName("so"));
}

TEST(PluginScan, RecursiveScanFindsPluginsOnceAndEndsOnLinkLoops) {
    fs::path root = fs::path(testing::TempDir()) / "scan";
    fs::remove_all(root);
    fs::create_directories(root / "b");
    // Of these, only A.so and b/B.so pass the name rule: c.SO has the wrong case, .so has nothing
    // before the suffix, and readme.txt lacks it.
    for (const char* name : {"A.so", "c.SO", ".so", "readme.txt", "b/B.so"})
        fs::copy_file(FixturePath("gain"), root / name);
    // b/loop leads back to the root, so following it without end would never finish; the count of
    // two below shows each file found once.
    fs::create_directory_symlink(root, root / "b" / "loop");
    // Named like plug-ins but no files to load: opening them would block or never end.
    ASSERT_EQ(mkfifo((root / "fifo.so").c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", root / "zero.so");
    fs::create_symlink(root / "missing.so", root / "dangling.so");

    std::vector<std::string> found;
    pluginscan::ScanFolder(root.string(), [&](const std::string& path) { found.push_back(path); });
    std::sort(found.begin(), found.end());
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], (root / "A.so").string());
    EXPECT_EQ(found[1], (root / "b" / "B.so").string());

    found.clear();
    // A folder that does not exist yields no paths rather than failing.
    pluginscan::ScanFolder((root / "missing").string(),
                           [&](const std::string& path) { found.push_back(path); });
    EXPECT_TRUE(found.empty());
}

TEST(PluginScan, OnlyRegularFilesLoad) {
    const fs::path fifo = fs::path(testing::TempDir()) / "tavi_fifo_plugin.so";
    fs::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    CVstHost host;
    EXPECT_FALSE(host.Load(fifo.c_str())) << "and returns instead of waiting for a writer";
    EXPECT_FALSE(host.Load("/dev/zero"));
    fs::remove(fifo);
}

TEST(PluginScan, ReadPluginListsProgramNames) {
    auto gain = pluginscan::ReadPlugin(FixturePath("gain"));
    ASSERT_TRUE(gain);
    EXPECT_EQ(gain->name, "gain");
    EXPECT_EQ(gain->programs, (std::vector<std::string>{"Unity", "Half", "Double"}));

    auto empty = pluginscan::ReadPlugin(FixturePath("empty_first"));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->programs.empty());

    // The null fixture gives no result.
    EXPECT_FALSE(pluginscan::ReadPlugin(FixturePath("null")));
}
