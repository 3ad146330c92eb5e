// The picture set as built into the plug-in: every picture the form names is there, at its size.
#include "art_set.h"
#include "builtin_art.h"
#include "messages.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

using namespace kessa;

TEST(KessaArt, EveryPictureOfTheFormIsBuiltIn) {
    std::set<std::string> expected;
    auto check = [&](const form::Control& c) {
        for (int i = 0; i < form::kRoleCount; ++i) {
            const auto role = static_cast<form::Role>(i);
            if (!form::HasRole(c.roles, role)) continue;
            expected.insert(std::string(c.name) + "." + std::string(form::RoleName(role)));
            const art::Argb32Image img = art::Image(c.name, role);
            ASSERT_FALSE(img.empty()) << c.name << "." << form::RoleName(role);
            const form::Size size = form::PictureSize(c, role);
            EXPECT_EQ(img.width, size.width) << c.name << "." << form::RoleName(role);
            EXPECT_EQ(img.height, size.height) << c.name << "." << form::RoleName(role);
            EXPECT_EQ(img.stride, 4 * img.width);
            EXPECT_EQ(img.pixels[0] >> 24, 0xffu); // opaque
        }
    };
    for (const form::Control& c : form::Controls()) check(c);
    check(form::AboutPicture());
    std::set<std::string> names;
    for (std::string_view n : art::Names()) names.insert(std::string(n));
    EXPECT_EQ(names, expected);
    EXPECT_TRUE(art::Png("InClipLSwitch", form::Role::DownGlyph).empty());
    EXPECT_TRUE(art::Image("NoSuchControl", form::Role::Picture).empty());
}

// The panel is not blank: the steel varies and the knob strip's frames differ.
TEST(KessaArt, PicturesHaveContent) {
    const art::Argb32Image strip = art::Image(form::kKnobStripName, form::Role::Frames);
    ASSERT_FALSE(strip.empty());
    const int s = form::kKnobFrameSize;
    auto frame = [&](int i) {
        return std::vector<std::uint32_t>(strip.pixels.begin() + std::ptrdiff_t(i) * s * s,
                                          strip.pixels.begin() + std::ptrdiff_t(i + 1) * s * s);
    };
    EXPECT_NE(frame(0), frame(64));
    EXPECT_NE(frame(64), frame(127));
    const art::Argb32Image meterOn = art::Image("VUMeterBoxL", form::Role::OnGlyph);
    const art::Argb32Image meterOff = art::Image("VUMeterBoxL", form::Role::OffGlyph);
    EXPECT_NE(meterOn.pixels, meterOff.pixels);
}

namespace {
std::uint64_t Fnv1a(const std::uint32_t* pixels, std::size_t count) {
    std::uint64_t h = 14695981039346656037ull;
    for (std::size_t i = 0; i < count; ++i)
        for (int b = 0; b < 3; ++b) h = (h ^ ((pixels[i] >> (8 * b)) & 0xff)) * 1099511628211ull;
    return h;
}
} // namespace

// The set is rendered at a fixed seed: the same pixels on every build and machine. A change
// here means the pictures changed; if that was meant, take the new figures.
TEST(KessaArt, PicturesAreReproducible) {
    const art::Argb32Image strip = art::Image(form::kKnobStripName, form::Role::Frames);
    const art::Argb32Image panel = art::Image("BackgroundImage", form::Role::Picture);
    ASSERT_FALSE(strip.empty());
    ASSERT_FALSE(panel.empty());
    const std::size_t frame = std::size_t(form::kKnobFrameSize) * form::kKnobFrameSize;
    EXPECT_EQ(Fnv1a(strip.pixels.data(), frame), 0x8e9dee0538c358f9ull)
        << std::hex << Fnv1a(strip.pixels.data(), frame);
    EXPECT_EQ(Fnv1a(panel.pixels.data(), panel.pixels.size()), 0xf8f0c8bb8e4e5626ull)
        << std::hex << Fnv1a(panel.pixels.data(), panel.pixels.size());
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
        const art::Argb32Image built = art::Image(control, role);
        const render::TBitmap& again = pictures.at(std::string(name));
        ASSERT_EQ(again.width, built.width) << name;
        ASSERT_EQ(again.height, built.height) << name;
        std::size_t differing = 0;
        for (int y = 0; y < again.height; ++y)
            for (int x = 0; x < again.width; ++x) {
                const std::uint8_t* p = again.Row(y) + 3 * x;
                const std::uint32_t argb =
                    0xff000000u | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[1]) << 8) | p[0];
                differing += argb != built.pixels[std::size_t(y) * built.width + x];
            }
        EXPECT_EQ(differing, 0u) << name;
    }
}
