// The picture set as built into the plug-in: every picture the form names is there, at its size.
#include "art_set.h"
#include "builtin_art.h"
#include "messages.h"
#include "png_io.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace kessa;

namespace {
// A built-in picture decoded as the renderer keeps pictures; empty when there is none.
render::TBitmap BuiltIn(std::string_view control, form::Role role) {
    render::TBitmap picture;
    const auto png = art::Png(control, role);
    if (!png.empty()) {
        EXPECT_TRUE(render::DecodePng(png, picture)) << control;
    }
    return picture;
}
} // namespace

TEST(KessaArt, EveryPictureOfTheFormIsBuiltIn) {
    std::set<std::string> expected;
    auto check = [&](const form::Control& c) {
        for (int i = 0; i < form::kRoleCount; ++i) {
            const auto role = static_cast<form::Role>(i);
            if (!form::HasRole(c.roles, role)) continue;
            expected.insert(std::string(c.name) + "." + std::string(form::RoleName(role)));
            const render::TBitmap img = BuiltIn(c.name, role);
            ASSERT_FALSE(img.empty()) << c.name << "." << form::RoleName(role);
            const form::Size size = form::PictureSize(c, role);
            EXPECT_EQ(img.width, size.width) << c.name << "." << form::RoleName(role);
            EXPECT_EQ(img.height, size.height) << c.name << "." << form::RoleName(role);
        }
    };
    for (const form::Control& c : form::Controls()) check(c);
    check(form::AboutPicture());
    std::set<std::string> names;
    for (std::string_view n : art::Names()) names.insert(std::string(n));
    EXPECT_EQ(names, expected);
    EXPECT_TRUE(art::Png("InClipLSwitch", form::Role::DownGlyph).empty());
    EXPECT_TRUE(art::Png("NoSuchControl", form::Role::Picture).empty());
}

// The panel is not blank: the steel varies and the knob strip's frames differ.
TEST(KessaArt, PicturesHaveContent) {
    const render::TBitmap strip = BuiltIn(form::kKnobStripName, form::Role::Frames);
    ASSERT_FALSE(strip.empty());
    const std::ptrdiff_t frameBytes = std::ptrdiff_t(form::kKnobFrameSize) * form::kKnobFrameSize * 3;
    auto frame = [&](int i) {
        return std::vector<std::uint8_t>(strip.data.begin() + i * frameBytes,
                                         strip.data.begin() + (i + 1) * frameBytes);
    };
    EXPECT_NE(frame(0), frame(64));
    EXPECT_NE(frame(64), frame(127));
    EXPECT_NE(BuiltIn("VUMeterBoxL", form::Role::OnGlyph).data,
              BuiltIn("VUMeterBoxL", form::Role::OffGlyph).data);
}

namespace {
// Over the pixels' blue, green and red bytes in that order.
std::uint64_t Fnv1a(const std::uint8_t* bytes, std::size_t count) {
    std::uint64_t h = 14695981039346656037ull;
    for (std::size_t i = 0; i < count; ++i) h = (h ^ bytes[i]) * 1099511628211ull;
    return h;
}
} // namespace

// The set is rendered at a fixed seed: the same pixels on every build and machine. A change
// here means the pictures changed; if that was meant, take the new figures.
TEST(KessaArt, PicturesAreReproducible) {
    const render::TBitmap strip = BuiltIn(form::kKnobStripName, form::Role::Frames);
    const render::TBitmap panel = BuiltIn("BackgroundImage", form::Role::Picture);
    ASSERT_FALSE(strip.empty());
    ASSERT_FALSE(panel.empty());
    const std::size_t frame = std::size_t(form::kKnobFrameSize) * form::kKnobFrameSize * 3;
    EXPECT_EQ(Fnv1a(strip.data.data(), frame), 0x8e9dee0538c358f9ull)
        << std::hex << Fnv1a(strip.data.data(), frame);
    EXPECT_EQ(Fnv1a(panel.data.data(), panel.data.size()), 0xf8f0c8bb8e4e5626ull)
        << std::hex << Fnv1a(panel.data.data(), panel.data.size());
}

// A right click in the open editor renders the set again: the same pictures as the built-in
// ones, with no message of the renderer's.
TEST(KessaArt, RenderingAgainGivesTheBuiltInPictures) {
    static std::vector<std::string> messages;
    const MessageSink previous = SetMessageSink([](const char* text) { messages.emplace_back(text); });
    std::map<std::string, render::TBitmap> pictures;
    const bool ok = render::RenderKessaArtSet(pictures);
    SetMessageSink(previous);
    ASSERT_TRUE(ok);
    EXPECT_EQ(messages, std::vector<std::string>{});
    ASSERT_EQ(pictures.size(), art::Names().size());
    for (std::string_view name : art::Names()) {
        const auto dot = name.find('.');
        const std::string_view control = name.substr(0, dot), roleName = name.substr(dot + 1);
        form::Role role{};
        for (int i = 0; i < form::kRoleCount; ++i)
            if (form::RoleName(static_cast<form::Role>(i)) == roleName) role = static_cast<form::Role>(i);
        const render::TBitmap built = BuiltIn(control, role);
        const render::TBitmap& again = pictures.at(std::string(name));
        ASSERT_EQ(again.width, built.width) << name;
        ASSERT_EQ(again.height, built.height) << name;
        std::size_t differing = 0;
        for (std::size_t i = 0; i < again.data.size(); i += 3)
            differing += !std::equal(&again.data[i], &again.data[i] + 3, &built.data[i]);
        EXPECT_EQ(differing, 0u) << name;
    }
}
