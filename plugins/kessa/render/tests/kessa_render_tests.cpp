// The skin renderer's engine: pixel arithmetic, images, lighting, knobs and the renderer's reports.
#include "TGUIRenderer.h"
#include "lighting.h"
#include "widgets.h"
#include "messages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

using namespace kessa;
using namespace kessa::render;

namespace {

// This is a namespace-level vector because Collect is a capture-less function handed to
// SetMessageSink; each MessageCapture empties it when constructed.
std::vector<std::string> g_messages;
void Collect(const char* text) {
    g_messages.emplace_back(text);
}

// Collects the plug-in's messages while alive.
struct MessageCapture {
    // Holds the sink set before this one; the destructor puts it back, so messages after the
    // capture's scope go where they went before.
    MessageSink previous;
    MessageCapture() : previous(SetMessageSink(Collect)) { g_messages.clear(); }
    ~MessageCapture() { SetMessageSink(previous); }
};

// Draws all five words of every pixel, weight and height included, from one seeded TRandom, so a
// seed always gives the same image.
TImage80 RandomImage(int w, int h, unsigned seed) {
    TImage80 img(w, h);
    TRandom random(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.At(x, y) = Color80(random.Next(65536), random.Next(65536), random.Next(65536),
                                   random.Next(65536), random.Next(65536));
    return img;
}

bool SamePixels(const TImage80& a, const TImage80& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x)
            if (!(a.At(x, y) == b.At(x, y))) return false;
    return true;
}

} // namespace

TEST(KessaRender, ColourArithmetic) {
    struct Case {
        TColor80 a, b;
        int w;
        TColor80 crossFade;
    };
    const TColor80 black = Color80(0, 0, 0, 0, 0), white = Color80(65535, 65535, 65535, 65535, 65535);
    // CrossFadeColor80 weighs in 256ths: w 64 moves 1000 a quarter of the way to 3000, giving
    // 1500, and w 128 between 0 and 65535 gives 32767, rounded down; the weight and height words
    // fade the same way (4000 to 3000, 16384 to 16634).
    const Case cases[] = {
        {black, white, 0, black},
        {black, white, 256, white},
        {black, white, 128, Color80(32767, 32767, 32767, 32767, 32767)},
        {Color80(1000, 2000, 3000, 4000, 16384), Color80(3000, 2000, 1000, 0, 17384), 64,
         Color80(1500, 2000, 2500, 3000, 16634)},
        // Beyond the far end the words go on with the same slope (a cone rising past its top).
        {Color80(0, 0, 0, 0, 16534), Color80(0, 0, 0, 0, 20934), 512, Color80(0, 0, 0, 0, 25334)},
        {Color80(0, 0, 0, 0, 20934), Color80(0, 0, 0, 0, 16534), -256, Color80(0, 0, 0, 0, 25334)},
    };
    // At w 512 the fade goes twice the distance: 16534 + 2 × 4400 = 25334. At −256 it goes once
    // backwards from 20934, also 25334.
    for (const Case& c : cases) EXPECT_EQ(CrossFadeColor80(c.a, c.b, c.w), c.crossFade) << c.w;

    // The source's weight decides; the destination keeps its own weight.
    struct Blend {
        TColor80 a, b, result;
    };
    // The expected figures put the mix one below exact at both ends of the source's weight (1000
    // gives 999 at weight 0, 9000 gives 8999 at 65535) and round the halfway 32767.5 down; the
    // height word mixes like the colours.
    const Blend blends[] = {
        {Color80(1000, 2000, 3000, 777, 16384), Color80(9000, 9000, 9000, 0, 20000),
         Color80(999, 1999, 2999, 777, 16383)},
        {Color80(1000, 2000, 3000, 777, 16384), Color80(9000, 9000, 9000, 65535, 20000),
         Color80(8999, 8999, 8999, 777, 19999)},
        {Color80(0, 0, 0, 5, 0), Color80(65535, 65535, 65535, 32768, 65535),
         Color80(32767, 32767, 32767, 5, 32767)},
    };
    for (const Blend& b : blends) EXPECT_EQ(BlendColors80(b.a, b.b), b.result);

    // 24-bit colours have red in the low byte.
    EXPECT_EQ(Color80From24(0x0000ff, 1, 2), Color80(255 * 256, 0, 0, 1, 2));
}

// 4096 × 2048 = 8388608 pixels is the largest picture Alloc accepts. One more row, or a negative
// size, throws std::length_error and reports one message per throw, hence two.
TEST(KessaRender, MaxPictureSize) {
    MessageCapture capture;
    TImage80 img;
    EXPECT_NO_THROW(img.Alloc(4096, 2048)); // exactly the limit
    EXPECT_EQ(img.PixelCount(), 8388608);
    img.Dispose();
    EXPECT_THROW(img.Alloc(4096, 2049), std::length_error);
    EXPECT_THROW(img.Alloc(-1, 10), std::length_error);
    ASSERT_EQ(g_messages.size(), 2u);
    EXPECT_EQ(g_messages[0], "Error! Trying to alloc TImage80 larger than MaxPictureSize");
}

TEST(KessaRender, SamplingCopyingAndConversion) {
    const TImage80 original = RandomImage(7, 5, 1);
    TImage80 img = original;
    // OverSample2x copies each pixel into a 2×2 block, so (13,9) of the 14×10 result is pixel
    // (6,4); the blocks are uniform, so two downsamplings after two oversamplings give the
    // original exactly.
    img.OverSample2x();
    ASSERT_EQ(img.Width(), 14);
    EXPECT_EQ(img.At(13, 9), original.At(6, 4));
    img.OverSample2x();
    img.DownSample2x();
    img.DownSample2x();
    EXPECT_TRUE(SamePixels(img, original));

    // Copy takes the shared top-left part only.
    TImage80 small(3, 8);
    small.Fill(Color80(1, 2, 3, 4, 5));
    // small is 3×8 and original is 7×5, so columns 0–2 of rows 0–4 are copied and rows 5–7 keep
    // the fill.
    small.Copy(original);
    EXPECT_EQ(small.At(2, 4), original.At(2, 4));
    EXPECT_EQ(small.At(2, 5), Color80(1, 2, 3, 4, 5));

    TBitmap bmp;
    original.CopyTo(bmp);
    TImage80 back;
    ASSERT_TRUE(back.CopyFrom(bmp));
    // The bitmap's 3-byte pixels keep only each colour word's high byte, so r comes back as a
    // multiple of 256; they carry no height, so the height comes back as kFlatHeight.
    EXPECT_EQ(back.At(3, 2).r, original.At(3, 2).r / 256 * 256);
    EXPECT_EQ(back.At(3, 2).h, kFlatHeight);

    MessageCapture capture;
    bmp.format = TPixelFormat::pf32bit;
    EXPECT_FALSE(back.CopyFrom(bmp));
    ASSERT_EQ(g_messages.size(), 1u);
    EXPECT_EQ(g_messages[0], "TImage80.CopyFrom - source format is not pf24bit");
}

// The primitives whose profiles are fixed: cone, sphere, cut cone, z-buffered disc, height add.
TEST(KessaRender, ExactPrimitives) {
    const TColor80 rim = Color80(1000, 2000, 3000, 65535, 16000);
    const TColor80 top = Color80(5000, 6000, 7000, 65535, 20000);
    TImage80 img(41, 41);
    // With radius 10 at (20,20), the centre takes top and distance 10 takes rim. Distance 5 takes
    // the halfway fade (5/10 × 256 = 128), and distance 11 is left at the fill.
    img.Fill(Color80(0, 0, 0, 0, kFlatHeight));
    img.DrawCone(20, 20, 10, rim, top);
    EXPECT_EQ(img.At(20, 20), top);
    EXPECT_EQ(img.At(30, 20), rim);
    EXPECT_EQ(img.At(25, 20), CrossFadeColor80(top, rim, 128));
    EXPECT_EQ(img.At(31, 20).h, kFlatHeight); // outside

    img.DrawSphere(20, 20, 10, rim, top);
    EXPECT_EQ(img.At(20, 20), top);
    EXPECT_EQ(img.At(26, 20), CrossFadeColor80(rim, top, 205)); // sqrt(100-36)/10*256 = 204.8
    EXPECT_EQ(img.At(30, 20), rim);

    // Inside the inner radius the cut cone keeps rising with the same slope.
    img.DrawConeCutten(20, 20, 10, 6, rim, top);
    // With inner radius 6 and outer radius 10, the weight towards rim runs (r − 6)/4 × 256. So r 6
    // is top, r 2 is −256 (one full step past top), and the centre, at −384, is higher still.
    EXPECT_EQ(img.At(30, 20), rim);
    EXPECT_EQ(img.At(26, 20), top);
    EXPECT_EQ(img.At(22, 20), CrossFadeColor80(top, rim, -256));
    EXPECT_GT(img.At(20, 20).h, img.At(22, 20).h);

    // Replaces only lower pixels, and never the last row or column.
    TImage80 z(10, 10);
    z.Fill(Color80(0, 0, 0, 0, 100));
    z.At(5, 5).h = 500;
    const TColor80 disc = Color80(1, 1, 1, 1, 300);
    // (9,5) lies 4 from the centre, inside the radius, so only the edge rule keeps it at 100;
    // (5,5) at 500 is higher than the disc and keeps its height.
    z.DrawCircleZBuffer(5, 5, 5, disc);
    EXPECT_EQ(z.At(4, 5), disc);
    EXPECT_EQ(z.At(5, 5).h, 500);
    EXPECT_EQ(z.At(9, 5).h, 100);
    EXPECT_EQ(z.At(5, 9).h, 100);

    // Heights add as 16-bit words (a negative step wraps).
    z.DrawCircleHeightAdd(5, 5, 1, Color80(0, 0, 0, 0, -200));
    // 500 − 200 = 300 at the centre, and (4,5), which held the disc's 300, drops to 100; (3,5),
    // outside radius 1, and (4,4), off the centre column, keep 300.
    EXPECT_EQ(z.At(5, 5).h, 300);
    EXPECT_EQ(z.At(5, 4).h, 100); // the row above: round(sqrt(1 - 1)) = 0, the centre column only
    EXPECT_EQ(z.At(4, 4).h, 300);
    EXPECT_EQ(z.At(4, 5).h, 100);
    EXPECT_EQ(z.At(3, 5).h, 300);
}

TEST(KessaRender, BlendAndAddOnlyWhenTheSourceFits) {
    const TImage80 dest = RandomImage(20, 10, 2);
    const TImage80 source = RandomImage(6, 4, 3);
    // dest is 20×10 and source is 6×4, so each offset leaves part of the source outside (15 + 6 =
    // 21 > 20, 7 + 4 = 11 > 10, or a negative start). Such a draw is skipped whole, not clipped.
    const int offsets[][2] = {{-1, 0}, {0, -1}, {15, 0}, {0, 7}, {15, 7}, {100, 100}};
    for (const auto& o : offsets) {
        TImage80 a = dest, b = dest;
        a.DrawImageBlended(o[0], o[1], source);
        b.DrawImageAdd(o[0], o[1], source);
        EXPECT_TRUE(SamePixels(a, dest)) << o[0] << "," << o[1];
        EXPECT_TRUE(SamePixels(b, dest)) << o[0] << "," << o[1];
    }
    // Fitting exactly in the corner does draw.
    TImage80 a = dest;
    // Since 14 + 6 = 20 and 6 + 4 = 10, the source's last pixel lands exactly on dest's (19,9).
    a.DrawImageBlended(14, 6, source);
    EXPECT_EQ(a.At(19, 9), BlendColors80(dest.At(19, 9), source.At(5, 3)));
    TImage80 b = dest;
    b.DrawImageAdd(14, 6, source);
    const std::uint32_t w = source.At(5, 3).w;
    // DrawImageAdd adds each colour word scaled by the source's weight, (g × w) >> 16, and caps
    // the sum at 65535.
    EXPECT_EQ(b.At(19, 9).g,
              std::min<std::uint32_t>(dest.At(19, 9).g + ((source.At(5, 3).g * w) >> 16), 65535));
    EXPECT_EQ(b.At(19, 9).w, dest.At(19, 9).w);
}

TEST(KessaRender, BrushedSteelRanges) {
    TImage80 img(300, 200);
    img.Fill(Color80(0, 0, 0, 1234, 0));
    GenerateBrushedSteel(img);
    int low = 65535, high = 0;
    for (int y = 0; y < img.Height(); ++y)
        for (int x = 0; x < img.Width(); ++x) {
            const TColor80& p = img.At(x, y);
            ASSERT_EQ(p.h, kFlatHeight);
            ASSERT_EQ(p.w, 1234); // weight not written
            ASSERT_TRUE(p.r == p.g && p.g == p.b);
            low = std::min<int>(low, p.r);
            high = std::max<int>(high, p.r);
        }
    // The steel is grey between 32768 and 39424 (128 to 154 in byte terms), with at least 15 × 256
    // = 3840 between the darkest and the brightest pixel.
    EXPECT_GE(low, 128 * 256);
    EXPECT_LE(high, 154 * 256);
    EXPECT_GT(high - low, 15 * 256); // rows differ
    // The same seed gives the same steel.
    TImage80 again(300, 200);
    again.Fill(Color80(0, 0, 0, 1234, 0));
    GenerateBrushedSteel(again);
    EXPECT_TRUE(SamePixels(img, again));
}

TEST(KessaRender, FlatHeightMapKeepsItsColour) {
    const int settings[][3] = {{32768, 15000, 5000}, {52768, 10000, 45000}, {0, 65535, 65535}, {65535, 0, 0}};
    for (const auto& s : settings) {
        TImage80 img = RandomImage(24, 16, 4);
        for (int y = 0; y < img.Height(); ++y)
            for (int x = 0; x < img.Width(); ++x) img.At(x, y).h = 20000;
        const TImage80 before = img;
        // Every height is equal, so there is no slope: the interior gets the neutral lit value and
        // no specular. The one-pixel border is not checked.
        const TLightField light = ComputeLight(img, s[0], s[1], s[2]);
        for (int y = 1; y < img.Height() - 1; ++y)
            for (int x = 1; x < img.Width() - 1; ++x) {
                ASSERT_EQ(light.lit[std::size_t(y) * img.Width() + x], 256); // 65536 div 256
                ASSERT_EQ(light.specular[std::size_t(y) * img.Width() + x], 0);
            }
        ApplyHeightMap(img, s[0], s[1], s[2]);
        for (int y = 0; y < img.Height(); ++y)
            for (int x = 0; x < img.Width(); ++x) {
                const TColor80 &p = img.At(x, y), &q = before.At(x, y);
                // Red and blue come through unchanged apart from a cap at 65530, and heights are
                // not altered.
                ASSERT_EQ(p.b, std::min<int>(q.b, 65530));
                ASSERT_EQ(p.r, std::min<int>(q.r, 65530));
                ASSERT_EQ(p.h, q.h);
            }
    }
}

// A raised block: its upper-left edges face the first light, creases and the cast shadow
// towards the bottom right darken.
TEST(KessaRender, HeightMapShadesARaisedBlock) {
    TImage80 img(60, 60);
    img.Fill(Color80(30000, 30000, 30000, 0, kFlatHeight));
    // The block spans x and y 20 to 39 and stands 3000 above flat; (5,5) is far enough from it to
    // stay at its fill colour, and (42,42) lies just past its lower-right corner.
    for (int y = 20; y < 40; ++y)
        for (int x = 20; x < 40; ++x) img.At(x, y).h = kFlatHeight + 3000;
    ApplyHeightMap(img, 32768, 15000, 5000);
    const int flat = img.At(5, 5).r;
    EXPECT_EQ(flat, 30000);
    EXPECT_LT(img.At(42, 42).r, flat);             // cast shadow and crease below right
    EXPECT_NE(img.At(20, 30).r, img.At(39, 30).r); // left and right edges lit differently
}

TEST(KessaRender, KnobPointerAtBothEndsOfTheTravel) {
    const TKnobStyle style = KessaRendererProps().knob;
    struct Case {
        int frame;
        double expectedDegrees; // screen direction, 0 = right, 90 = down
    };
    // Frame 0 points to the lower left, the last frame one step short of the lower right,
    // the middle one straight up.
    const Case cases[] = {{0, 135}, {127, 45 - 270.0 / 128}, {64, 270}};
    for (const Case& c : cases) {
        // The cases expect frame 0 at 135 degrees, each frame 270/128 degrees further on, so frame
        // 64 is at 135 + 135 = 270. DrawKnob draws the pointer at cx − r·cos, opposite the angle,
        // so the angle −π/4 shows at 135.
        const double angle = KnobFrameAngle(c.frame, 128, 270);
        TImage80 img(164, 164);
        DrawKnob(img, style, angle, 270);
        // Pixels of red 40000 at full weight are the pointer's; their centroid about the centre
        // (82,82) gives its direction, with y pointing down as on screen.
        double sx = 0, sy = 0;
        int count = 0;
        for (int y = 0; y < img.Height(); ++y)
            for (int x = 0; x < img.Width(); ++x)
                if (img.At(x, y).r == 40000 && img.At(x, y).w == 65535)
                    sx += x + 0.5 - 82, sy += y + 0.5 - 82, ++count;
        ASSERT_GT(count, 50) << c.frame;
        double degrees = std::atan2(sy, sx) * 180 / std::numbers::pi;
        if (degrees < 0) degrees += 360;
        EXPECT_NEAR(degrees, c.expectedDegrees, 2.0) << c.frame;
    }
    EXPECT_NEAR(KnobFrameAngle(0, 128, 270), -std::numbers::pi / 4, 1e-12);
}

TEST(KessaRender, ButtonOutsideThePictureIsReportedAndSkipped) {
    MessageCapture capture;
    TImage80 img(100, 40);
    img.Fill(Color80(100, 100, 100, 0, kFlatHeight));
    const TImage80 before = img;
    // y 20 + height 21 = 41 passes the 40-row image, so nothing is drawn and one message names the
    // caption. The second button ends at row 30 and draws without a message.
    DrawButton(img, 10, 20, 40, 21, false, true, "Bypass", 0x808080);
    EXPECT_TRUE(SamePixels(img, before));
    ASSERT_EQ(g_messages.size(), 1u);
    EXPECT_EQ(g_messages[0], "Button 'Bypass' is outside background picture");
    DrawButton(img, 10, 10, 40, 20, false, true, "On", 0x808080);
    EXPECT_FALSE(SamePixels(img, before));
    EXPECT_EQ(g_messages.size(), 1u);
}

namespace {
// A small form: a background and one button that sticks out below it, one that fits.
const form::Control kSmallControls[] = {
    {"BackgroundImage", form::Kind::Picture, {0, 0, 80, 40}, -1, 0, form::RoleBit(form::Role::Picture), {}},
    {"Low", form::Kind::Switch, {10, 30, 30, 20}, -1, 0, 0, {}, 0, 0, form::SwitchKind::Tumbler},
    {"Fits", form::Kind::Switch, {45, 5, 30, 20}, -1, 0, 0, {}, 0, 0, form::SwitchKind::Tumbler},
};
// Takes the first controls of kSmallControls, each captioned with its own name; the array is
// static, so the form's pointers into it stay valid.
TSkinForm SmallForm(int controls) {
    TSkinForm form;
    for (int i = 0; i < controls; ++i) {
        TSkinControl c;
        c.control = &kSmallControls[i];
        c.caption = std::string(kSmallControls[i].name);
        form.controls.push_back(std::move(c));
    }
    return form;
}
} // namespace

TEST(KessaRender, RenderFormGoesOnPastAButtonThatDoesNotFit) {
    MessageCapture capture;
    TSkinForm form = SmallForm(3);
    TGUIRendererProps props = KessaRendererProps();
    // Low ends at 30 + 20 = 50, below the 40-high background, and is reported once in each of the
    // four states rendered. Fits ends at 25 and gets a 30×20 picture in each of its four roles.
    ASSERT_TRUE(RenderForm(form, TImage80{}, props));
    // Once per state.
    ASSERT_EQ(g_messages.size(), 4u);
    for (const std::string& m : g_messages) EXPECT_EQ(m, "Button 'Low' is outside background picture");
    const TSkinControl* fits = form.Find("Fits");
    for (form::Role role :
         {form::Role::OffGlyph, form::Role::OnGlyph, form::Role::DownGlyph, form::Role::DownOffGlyph}) {
        EXPECT_EQ(fits->Picture(role).width, 30);
        EXPECT_EQ(fits->Picture(role).height, 20);
    }
    EXPECT_NE(fits->Picture(form::Role::OnGlyph).data, fits->Picture(form::Role::DownGlyph).data);
    EXPECT_EQ(form.Find("BackgroundImage")->Picture(form::Role::Picture).width, 80);
}

TEST(KessaRender, RenderFailuresAreReported) {
    MessageCapture capture;
    TSkinForm noBackground = SmallForm(3);
    // Removing the first control drops BackgroundImage, and RenderForm then fails with a single
    // message.
    noBackground.controls.erase(noBackground.controls.begin());
    EXPECT_FALSE(RenderForm(noBackground, TImage80{}, KessaRendererProps()));
    ASSERT_EQ(g_messages.size(), 1u);
    EXPECT_EQ(g_messages[0], "Component BackgroundImage not found!");

    // Too large a panel: the allocation's message, then the render's.
    g_messages.clear();
    // 3000 × 3000 = 9000000 pixels exceeds the 8388608 limit, so Alloc throws and RenderForm adds
    // its own message after Alloc's. The control is static because TSkinControl keeps a pointer to
    // it.
    static const form::Control huge{"BackgroundImage", form::Kind::Picture, {0, 0, 3000, 3000}, -1, 0, 0, {}};
    TSkinForm big;
    big.controls.push_back(TSkinControl{});
    big.controls.back().control = &huge;
    EXPECT_FALSE(RenderForm(big, TImage80{}, KessaRendererProps()));
    ASSERT_EQ(g_messages.size(), 2u);
    EXPECT_EQ(g_messages[0], "Error! Trying to alloc TImage80 larger than MaxPictureSize");
    EXPECT_EQ(g_messages[1], "Exception in RenderForm");
}

TEST(KessaRender, MissingOrBadBackgroundFileChangesNothing) {
    MessageCapture capture;
    TSkinForm form = MakeKessaSkinForm();
    TBitmap marker;
    // A 2×2 bitmap with a telltale byte; finding it unchanged afterwards shows that a failed
    // render leaves the form's pictures as they were.
    marker.SetSize(2, 2);
    marker.data[0] = 77;
    form.Find("BackgroundImage")->Picture(form::Role::Picture) = marker;
    form.Find(form::kKnobStripName)->Picture(form::Role::Frames) = marker;

    TGUIRenderer renderer;
    renderer.props.backgroundFileName = "/nonexistent/kessa-panel.png";
    EXPECT_FALSE(renderer.RightButtonPressed(form));
    ASSERT_EQ(g_messages.size(), 2u);
    EXPECT_EQ(g_messages[0], "Caught!");
    EXPECT_EQ(g_messages[1], "/nonexistent/kessa-panel.png not found!");
    EXPECT_EQ(form.Find("BackgroundImage")->Picture(form::Role::Picture).data, marker.data);
    EXPECT_EQ(form.Find(form::kKnobStripName)->Picture(form::Role::Frames).data, marker.data);

    // A file that is there but is no picture.
    const std::string bad = testing::TempDir() + "kessa-not-a-picture.png";
    // The file exists but holds text, so RenderGui fails, reports only its own message and returns
    // false.
    std::ofstream(bad) << "not a PNG";
    g_messages.clear();
    renderer.props.backgroundFileName = bad;
    EXPECT_FALSE(renderer.RenderGui(form));
    ASSERT_EQ(g_messages.size(), 1u);
    EXPECT_EQ(g_messages[0], "Exception in RenderGui");
    EXPECT_EQ(form.Find("BackgroundImage")->Picture(form::Role::Picture).data, marker.data);
    std::filesystem::remove(bad);
}
