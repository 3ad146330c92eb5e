// The LV2 catalogue kept between runs: with nothing changed the listing comes from the cache
// (no description is read); only a changed or added bundle is read again; a damaged cache, one
// of an older format or none lists all afresh.
#include "lv2_catalog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteAll(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::trunc) << text;
}

// A fixture bundle under a URI of its own (a tag per test): the world of this process may know
// the fixture's own bundle, or another test's copy, already, and lilv keeps one bundle per URI.
void CopyBundle(const std::string& kind, const fs::path& to, const std::string& tag = "catalog-test") {
    fs::copy(fs::path(TAVI_LV2_FIXTURE_DIR) / (kind + ".lv2"), to, fs::copy_options::recursive);
    std::string ttl = ReadAll(to / "manifest.ttl");
    const std::string from = "urn:tavi:fixture:" + kind, into = "urn:tavi:" + tag + ":" + kind;
    for (auto at = ttl.find(from); at != std::string::npos; at = ttl.find(from, at + into.size()))
        ttl.replace(at, from.size(), into);
    WriteAll(to / "manifest.ttl", ttl);
}

void Touch(const fs::path& file) {
    fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(2));
}

std::vector<std::string> Names(const std::vector<lv2catalog::Entry>& entries) {
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.name);
    return names;
}

TEST(Lv2CatalogCache, UsedWhileNothingChangedAndRenewedWhenSomethingDid) {
    const fs::path root = fs::path(testing::TempDir()) / ("tavi_lv2_cache_" + std::to_string(getpid()));
    fs::remove_all(root);
    const fs::path plugins = root / "Plugins", cache = root / "cache" / "lv2-catalog";
    fs::create_directories(plugins);
    CopyBundle("gain", plugins / "gain.lv2");
    setenv("LV2_PATH", "", 1);
    const std::vector<std::string> folders{plugins.string()};

    auto first = lv2catalog::List(folders, cache.string());
    ASSERT_EQ(Names(first), std::vector<std::string>{"Fixture gain"});
    EXPECT_EQ(first[0].presets, (std::vector<std::string>{"默认设置", "Loud", "Quiet"}));
    ASSERT_TRUE(fs::exists(cache));

    // A name only the cache holds shows that the second listing read no description.
    std::string text = ReadAll(cache);
    const auto at = text.find("Fixture gain");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 12, "From a cache");
    WriteAll(cache, text);
    auto second = lv2catalog::List(folders, cache.string());
    EXPECT_EQ(Names(second), std::vector<std::string>{"From a cache"});
    EXPECT_EQ(second[0].uri, first[0].uri);
    EXPECT_EQ(second[0].presets, first[0].presets);

    // Each change is made to a cache whose names are marked: a name still marked was kept, an
    // unmarked one was read again.
    struct Change {
        const char* what;
        std::function<void()> make;
        std::vector<std::string> names;
        int described; // descriptions read
    } changes[] = {
        {"a bundle file changed", [&] { Touch(plugins / "gain.lv2" / "manifest.ttl"); }, {"Fixture gain"}, 1},
        {"the cache cut short", [&] { WriteAll(cache, ReadAll(cache).substr(0, ReadAll(cache).rfind("end"))); },
         {"Fixture gain"}, 1},
        {"a bundle added", [&] { CopyBundle("mono", plugins / "mono.lv2"); }, {"Cached: gain", "Fixture mono"}, 1},
        {"one of two bundles changed", [&] { Touch(plugins / "gain.lv2" / "manifest.ttl"); },
         {"Cached: mono", "Fixture gain"}, 1},
        // As ~/.lxvst made by the plug-in manager's button: no bundle in it, nothing to read.
        {"an empty folder added", [&] { fs::create_directories(plugins / "more"); }, {"Cached: gain", "Cached: mono"}, 0},
        {"a bundle removed",
         [&] {
             fs::rename(plugins / "mono.lv2", root / "mono.lv2");
         },
         {"Cached: gain"}, 0},
        {"a bundle back", [&] { fs::rename(root / "mono.lv2", plugins / "mono.lv2"); }, {"Cached: gain", "Fixture mono"}, 1},
        {"a cache of the older format",
         [&] {
             std::string old = ReadAll(cache);
             old.replace(0, old.find('\n'), "tavi-lv2-catalog 2");
             WriteAll(cache, old);
         },
         {"Fixture gain", "Fixture mono"}, 2},
        {"LV2_PATH set where it was empty", [&] { setenv("LV2_PATH", (root / "none").c_str(), 1); },
         {"Fixture gain", "Fixture mono"}, 2},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        text = ReadAll(cache);
        for (auto p = text.find("Fixture "); p != std::string::npos; p = text.find("Fixture ", p))
            text.replace(p, 8, "Cached: ");
        WriteAll(cache, text);
        change.make();
        int described = -1;
        lv2catalog::ListOptions options;
        options.described = &described;
        auto names = Names(lv2catalog::List(folders, cache.string(), options));
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, change.names);
        EXPECT_EQ(described, change.described);
        // Kept as listed: the next listing reads nothing.
        EXPECT_EQ(Names(lv2catalog::List(folders, cache.string(), options)).size(), change.names.size());
        EXPECT_EQ(described, 0);
    }
    setenv("LV2_PATH", "", 1);
    fs::remove_all(root);
}

// What a plug-in says it is (its classes, its maker) is listed, and kept by the cache as read.
TEST(Lv2CatalogCache, KeepsClassesAndMaker) {
    const fs::path root = fs::path(testing::TempDir()) / ("tavi_lv2_classes_" + std::to_string(getpid()));
    fs::remove_all(root);
    const fs::path plugins = root / "Plugins", cache = root / "cache" / "lv2-catalog";
    fs::create_directories(plugins);
    CopyBundle("gain", plugins / "gain.lv2", "catalog-kind");
    std::string ttl = ReadAll(plugins / "gain.lv2" / "manifest.ttl");
    const std::string plain = "a lv2:Plugin ;";
    ASSERT_NE(ttl.find(plain), std::string::npos);
    ttl.replace(ttl.find(plain), plain.size(),
                "a lv2:Plugin, lv2:ReverbPlugin ; doap:maintainer [ <http://xmlns.com/foaf/0.1/name> \"Fixture Works\" ] ;");
    WriteAll(plugins / "gain.lv2" / "manifest.ttl", ttl);
    setenv("LV2_PATH", "", 1);
    const std::vector<std::string> folders{plugins.string()};

    for (const char* pass : {"read", "from the cache"}) {
        SCOPED_TRACE(pass);
        auto entries = lv2catalog::List(folders, cache.string());
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].maker, "Fixture Works");
        EXPECT_EQ(entries[0].classes, std::vector<std::string>{"http://lv2plug.in/ns/lv2core#ReverbPlugin"});
    }
    EXPECT_NE(ReadAll(cache).find("Fixture Works"), std::string::npos);
    fs::remove_all(root);
}

// A bundle whose library is gone is listed refused, with why, not as a plug-in that fails only
// when chosen.
TEST(Lv2Catalog, ABundleWithoutItsLibraryIsRefused) {
    const fs::path root = fs::path(testing::TempDir()) / ("tavi_lv2_nolib_" + std::to_string(getpid()));
    fs::remove_all(root);
    const fs::path plugins = root / "Plugins";
    fs::create_directories(plugins);
    CopyBundle("gain", plugins / "gain.lv2", "catalog-nolib");
    for (const auto& file : fs::directory_iterator(plugins / "gain.lv2"))
        if (file.path().extension() == ".so") fs::remove(file.path());
    setenv("LV2_PATH", "", 1);
    const auto listed = lv2catalog::List({plugins.string()});
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_NE(listed[0].refusal.find("is missing"), std::string::npos) << listed[0].refusal;
    fs::remove_all(root);
}

// Whatever sits where the cache belongs, the listing comes without waiting on it.
TEST(Lv2CatalogCache, AnythingButARegularFileIsNoCache) {
    const fs::path root = fs::path(testing::TempDir()) / ("tavi_lv2_odd_cache_" + std::to_string(getpid()));
    fs::remove_all(root);
    const fs::path plugins = root / "Plugins", cache = root / "cache" / "lv2-catalog";
    fs::create_directories(plugins);
    CopyBundle("gain", plugins / "gain.lv2", "catalog-odd");
    setenv("LV2_PATH", "", 1);
    const std::vector<std::string> folders{plugins.string()};
    struct Case {
        const char* what;
        std::function<void()> make;
    } cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(cache.c_str(), 0600), 0); }},
        {"a folder", [&] { fs::create_directory(cache); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root / "cache");
        fs::create_directories(root / "cache");
        c.make();
        auto listing = std::async(std::launch::async, [&] { return Names(lv2catalog::List(folders, cache.string())); });
        if (listing.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "the listing waits on the cache";
            close(open(cache.c_str(), O_WRONLY | O_NONBLOCK)); // lets a reader stuck on the FIFO go
        }
        EXPECT_EQ(listing.get(), std::vector<std::string>{"Fixture gain"});
    }
    fs::remove_all(root);
}

} // namespace
