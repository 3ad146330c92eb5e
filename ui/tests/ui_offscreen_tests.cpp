// The kit without a display: event routing, capture, hover, focus, invalidation, pictures.
#include "Frame.h"
#include "Image.h"
#include "OffscreenBackend.h"
#include "text.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using ui::Button;
using ui::Point;
using ui::Rect;

// Records what reaches it and fills itself with one colour.
class Probe : public ui::Widget {
public:
    // Grey by default; rgb is packed 0xRRGGBB and is read again on every Paint, so changing it
    // before an invalidation changes what is painted next.
    Probe(ui::Widget* parent, Rect r, std::uint32_t rgb = 0x808080) : Widget(parent, r), rgb(rgb) {}
    void Paint(cairo_t* cr) override {
        ++paints;
        // Unpacks each byte into cairo's 0..1 range, e.g. 0xff0000 gives (1, 0, 0); cairo_paint
        // fills the whole clip, so the widget takes its colour wherever it is repainted.
        cairo_set_source_rgb(cr, ((rgb >> 16) & 255) / 255.0, ((rgb >> 8) & 255) / 255.0,
                             (rgb & 255) / 255.0);
        cairo_paint(cr);
    }
    // Positions are logged as received; the tests expect them relative to the widget's own
    // top-left, e.g. a press at frame 20,20 reaches a (placed at 10,10) as 10,10.
    void MouseDown(const ui::MouseEvent& e) override { log.push_back("down " + Pos(e.pos)); }
    void MouseMove(const ui::MouseEvent& e) override { log.push_back("move " + Pos(e.pos)); }
    void MouseUp(const ui::MouseEvent& e) override { log.push_back("up " + Pos(e.pos)); }
    void MouseWheel(const ui::MouseEvent& e) override { log.push_back("wheel " + std::to_string(e.wheel)); }
    void MouseEnter() override { log.push_back("enter"); }
    void MouseLeave() override { log.push_back("leave"); }
    void KeyDown(const ui::KeyEvent& e) override { log.push_back("key " + std::to_string(int(e.key))); }
    static std::string Pos(Point p) { return std::to_string(p.x) + "," + std::to_string(p.y); }

    std::uint32_t rgb;
    // Counts Paint calls, so a test can tell whether a repaint reached this widget through cairo,
    // went through PaintPixels instead, or was skipped.
    int paints = 0;
    std::vector<std::string> log;
};

// A 200 by 100 off-screen frame: red a covers 10..60 by 10..50, blue b covers 100..150 by 10..50,
// and green inner, at 5,5 in b, covers frame 105..115 by 15..25. Members start in declaration
// order, so b exists before inner is added to it.
struct Kit : ::testing::Test {
    ui::Frame frame{200, 100};
    ui::OffscreenBackend* screen = frame.OpenOffscreen();
    Probe* a = frame.Add<Probe>(Rect{10, 10, 50, 40}, 0xff0000);
    Probe* b = frame.Add<Probe>(Rect{100, 10, 50, 40}, 0x0000ff);
    Probe* inner = b->Add<Probe>(Rect{5, 5, 10, 10}, 0x00ff00);

    // Reads one pixel of the frame's image in frame coordinates. It flushes first so cairo's
    // pending drawing is in memory, and each row starts stride bytes after the last. The mask
    // drops alpha, e.g. At(20, 20) falls inside a and gives 0xff0000.
    std::uint32_t At(int x, int y) {
        cairo_surface_t* s = frame.Image();
        cairo_surface_flush(s);
        auto* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
        return reinterpret_cast<std::uint32_t*>(row)[x] & 0xffffff;
    }
};

// The first move enters a at 10,10, and the press there keeps a as the target. The move and
// release at 120,30 therefore reach a as 110,20. b sees nothing until the move to 121,30 after the
// release, which makes a leave and b enter at 21,20.
TEST_F(Kit, PressDragReleaseStayWithThePressedWidgetInItsOwnCoordinates) {
    screen->Move({20, 20});
    screen->Press({20, 20});
    screen->Move({120, 30}); // over b, but a holds the press
    screen->Release({120, 30});
    screen->Move({121, 30});
    frame.Idle();
    EXPECT_EQ(a->log, (std::vector<std::string>{"enter", "move 10,10", "down 10,10", "move 110,20",
                                                "up 110,20", "leave"}));
    EXPECT_EQ(b->log, (std::vector<std::string>{"enter", "move 21,20"}));
}

TEST_F(Kit, DeepestChildIsHitAndOnlyTheLastOfARunOfMovesIsDelivered) {
    // 106,16 to 108,18 all lie inside inner, so only inner is entered, and it gets the last move:
    // 108 - 105, 18 - 15 = 3,3. Its parent b gets neither an enter nor a move.
    screen->Move({106, 16});
    screen->Move({107, 17});
    screen->Move({108, 18});
    frame.Idle();
    EXPECT_EQ(inner->log, (std::vector<std::string>{"enter", "move 3,3"}));
    EXPECT_TRUE(b->log.empty());
}

TEST_F(Kit, CaptureGrabsThePointerAndRoutesEverythingUntilReleased) {
    a->SetCapture();
    EXPECT_TRUE(screen->Grabbed());
    // 150,90 lies outside a, yet the press and wheel both reach it, the press as 150 - 10, 90 - 10
    // = 140,80; no enter is logged for the captured widget.
    screen->Press({150, 90});
    screen->Wheel({150, 90}, -1);
    frame.Idle();
    EXPECT_EQ(a->log, (std::vector<std::string>{"down 140,80", "wheel -1"}));
    a->ReleaseCapture();
    EXPECT_FALSE(screen->Grabbed());
}

TEST_F(Kit, DestroyingACapturedWidgetReleasesTheGrab) {
    a->SetCapture();
    screen->Press({20, 20});
    frame.Idle();
    // a is not used after the delete; the release and move that follow must reach no widget.
    delete a;
    EXPECT_EQ(frame.CaptureWidget(), nullptr);
    EXPECT_FALSE(screen->Grabbed());
    screen->Release({20, 20});
    screen->Move({30, 30});
    frame.Idle(); // nothing reaches the dead widget
}

TEST_F(Kit, KeysGoToTheFocusedTabStop) {
    // b is a tab stop but gets no key until a click gives it focus.
    b->TabStop = true;
    screen->Key(ui::Key::Up);
    frame.Idle();
    EXPECT_TRUE(b->log.empty()); // no focus yet
    // 110,30 lies in b but below inner, whose rows end at 25, so the press and release land on b
    // itself.
    screen->Press({110, 30});
    screen->Release({110, 30});
    screen->Key(ui::Key::Up);
    frame.Idle();
    ASSERT_FALSE(b->log.empty());
    EXPECT_EQ(b->log.back(), "key " + std::to_string(int(ui::Key::Up)));
}

TEST_F(Kit, OnlyInvalidatedAreasArePainted) {
    frame.Idle();
    EXPECT_EQ(At(20, 20), 0xff0000u);
    EXPECT_EQ(At(106, 16), 0x00ff00u);
    // 180,80 lies outside every widget, where the cleared background is black.
    EXPECT_EQ(At(180, 80), 0x000000u);
    const int paintsA = a->paints, paintsB = b->paints;
    frame.ClearCounters();
    inner->Invalidate();
    frame.Idle();
    EXPECT_EQ(a->paints, paintsA);
    EXPECT_EQ(b->paints, paintsB + 1); // the parent under the child repaints, clipped
    // 10 × 10 = 100 pixels: only inner's invalidated rectangle, presented at its frame position
    // 105,15.
    EXPECT_EQ(frame.PixelsPainted(), 100u);
    EXPECT_EQ(screen->LastPresented(), (Rect{105, 15, 10, 10}));
    frame.Idle();
    EXPECT_EQ(frame.PixelsPainted(), 100u); // nothing changed, nothing painted
}

TEST_F(Kit, AnOpaqueWidgetShowingTheWholeAreaRepaintsAlone) {
    frame.Idle();
    const int paintsB = b->paints, paintsInner = inner->paints;
    inner->Opaque = true;
    // With inner opaque and the damage exactly its own rectangle, b is expected to be skipped.
    inner->Invalidate();
    frame.Idle();
    EXPECT_EQ(b->paints, paintsB); // beneath the opaque child: neither painted nor cleared
    EXPECT_EQ(inner->paints, paintsInner + 1);
    EXPECT_EQ(At(106, 16), 0x00ff00u);
    // An area the opaque child shows only part of: what lies beneath is painted too.
    b->Invalidate({0, 0, 20, 20});
    frame.Idle();
    EXPECT_EQ(b->paints, paintsB + 1);
    EXPECT_EQ(At(102, 12), 0x0000ffu);
    EXPECT_EQ(At(106, 16), 0x00ff00u);
    // Pushed half out of its parent, it shows only part of its own rectangle.
    inner->SetBounds({45, 5, 10, 10});
    frame.Idle();
    const int before = b->paints;
    frame.Invalidate({145, 15, 10, 10});
    frame.Idle();
    EXPECT_EQ(b->paints, before + 1);
    EXPECT_EQ(At(147, 16), 0x00ff00u);
    EXPECT_EQ(At(152, 16), 0x000000u); // outside b: cleared
}

// Writes its colour without cairo when allowed (or refuses), counting what it was asked.
class Direct : public Probe {
public:
    using Probe::Probe;
    // Records every requested area, refused or not, in the widget's own coordinates (local 2,3
    // lands at frame 122,18 in the test below). It fills the area with rgb at full alpha;
    // returning false asks for the Paint fallback.
    bool PaintPixels(const ui::PixelTarget& t, const Rect& area) override {
        areas.push_back(area);
        if (refuse) return false;
        for (int y = area.y; y < area.Bottom(); ++y)
            for (int x = area.x; x < area.Right(); ++x) t.Row(y)[x] = 0xff000000u | rgb;
        return true;
    }
    bool refuse = false;
    std::vector<Rect> areas;
};

TEST_F(Kit, AnOpaqueWidgetAloneInTheAreaWritesItsPixelsItself) {
    // d sits at 20,5 in b, covering frame 120..140 by 15..45. over covers frame 125..155 by
    // 30..50, overlapping d's local columns 5..20 and rows 15..30.
    auto* d = b->Add<Direct>(Rect{20, 5, 20, 30}, 0x123456);
    d->Opaque = true;
    auto* over = frame.Add<Probe>(Rect{125, 30, 30, 20}, 0xabcdef); // over d's lower part
    frame.Idle();
    d->areas.clear();
    const int paints = d->paints, paintsB = b->paints;
    // {2,3,5,4} is frame 122..127 by 18..22, clear of over, so d is asked for pixels and neither
    // its Paint nor b's runs.
    d->Invalidate({2, 3, 5, 4}); // nothing else reaches there
    frame.Idle();
    EXPECT_EQ(d->areas, (std::vector<Rect>{{2, 3, 5, 4}}));
    EXPECT_EQ(d->paints, paints);
    EXPECT_EQ(b->paints, paintsB);
    EXPECT_EQ(At(122, 18), 0x123456u);
    // Where another widget is painted over it, cairo paints both.
    d->areas.clear();
    // Local rows 20..30 are frame 35..45, under over, so PaintPixels is not asked and both widgets
    // paint through cairo. 122,26 lies outside this damage and keeps the colour written directly
    // before.
    d->Invalidate({0, 20, 20, 10});
    frame.Idle();
    EXPECT_TRUE(d->areas.empty());
    EXPECT_EQ(d->paints, paints + 1);
    EXPECT_EQ(At(130, 35), 0xabcdefu);
    EXPECT_EQ(At(122, 26), 0x123456u);
    // A refusal falls back on Paint.
    d->refuse = true;
    d->rgb = 0x654321;
    // Frame 120..130 by 15..25 is clear of over, so PaintPixels is asked once, refuses, and Paint
    // draws the new colour.
    d->Invalidate({0, 0, 10, 10});
    frame.Idle();
    EXPECT_EQ(d->areas.size(), 1u);
    EXPECT_EQ(d->paints, paints + 2);
    EXPECT_EQ(At(122, 18), 0x654321u);
    (void)over;
}

TEST_F(Kit, HiddenWidgetsNeitherPaintNorReceive) {
    // A hidden a neither takes the press at 20,20 nor paints, so the cleared black background
    // shows there.
    a->SetVisible(false);
    screen->Press({20, 20});
    frame.Idle();
    EXPECT_TRUE(a->log.empty());
    EXPECT_EQ(At(20, 20), 0x000000u);
}

TEST_F(Kit, TheHostDestroyingTheWindowStopsDrawing) {
    frame.Idle();
    const int presents = screen->Presents();
    // Once the window is gone, an invalidation and two idles present nothing; Close still leaves
    // the frame closed.
    screen->DestroyWindow();
    a->Invalidate();
    frame.Idle();
    frame.Idle();
    EXPECT_EQ(screen->Presents(), presents);
    frame.Close();
    EXPECT_FALSE(frame.IsOpen());
}

// PNG bytes made with cairo itself.
std::vector<std::uint8_t> Png(const ui::Image& img) {
    std::vector<std::uint8_t> out;
    // The captureless lambda converts to cairo's write callback. out is passed as its closure, and
    // each chunk is appended, so out ends up holding the whole PNG stream.
    cairo_surface_write_to_png_stream(
        img.Surface(),
        [](void* c, const unsigned char* d, unsigned int n) {
            static_cast<std::vector<std::uint8_t>*>(c)->insert(
                static_cast<std::vector<std::uint8_t>*>(c)->end(), d, d + n);
            return CAIRO_STATUS_SUCCESS;
        },
        &out);
    return out;
}

TEST(Image, ArgbIsPremultipliedAndSurvivesAPngRoundTrip) {
    // Non-premultiplied ARGB goes in, and Pixel returns premultiplied values. 0x80ffffff scales
    // each colour by 0x80 / 0xff to 0x80808080, and the fully transparent 0x00123456 becomes 0.
    const std::uint32_t px[] = {0xffff0000, 0x80ffffff, 0x00123456, 0xff00ff00, 0xff0000ff, 0xff000000};
    const ui::Image img = ui::Image::FromArgb(px, 3, 2);
    ASSERT_EQ(img.Width(), 3);
    EXPECT_EQ(img.Pixel(0, 0), 0xffff0000u);
    EXPECT_EQ(img.Pixel(1, 0), 0x80808080u);
    EXPECT_EQ(img.Pixel(2, 0), 0u);
    // Written out and read back through PNG, every pixel must match the premultiplied image.
    const auto bytes = Png(img);
    const ui::Image back = ui::Image::FromPng(bytes.data(), bytes.size());
    ASSERT_EQ(back.Height(), 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(back.Pixel(x, y), img.Pixel(x, y)) << x << "," << y;
}

TEST(Image, OpaqueOnlyWhenEveryPixelIs) {
    const std::uint32_t solid[] = {0xff102030, 0xff000000, 0xffffffff, 0xff405060};
    EXPECT_TRUE(ui::Image::FromArgb(solid, 2, 2).IsOpaque());
    // One pixel at alpha 0xfe is enough to make the image not opaque; a blank image and a default
    // one are not opaque either.
    const std::uint32_t oneSeeThrough[] = {0xff102030, 0xff000000, 0xfeffffff, 0xff405060};
    EXPECT_FALSE(ui::Image::FromArgb(oneSeeThrough, 2, 2).IsOpaque());
    EXPECT_FALSE(ui::Image::Blank(3, 3).IsOpaque());
    EXPECT_FALSE(ui::Image().IsOpaque());
}

TEST(Image, BadOrTruncatedPngBytesGiveAnEmptyPicture) {
    const std::uint32_t px[] = {0xff102030, 0xff405060};
    auto bytes = Png(ui::Image::FromArgb(px, 2, 1));
    // Half the stream, plain text, and a null pointer with zero length all give an empty image;
    // sizeof junk counts the terminating zero byte.
    EXPECT_TRUE(ui::Image::FromPng(bytes.data(), bytes.size() / 2).Empty());
    const std::uint8_t junk[] = "not a png at all";
    EXPECT_TRUE(ui::Image::FromPng(junk, sizeof junk).Empty());
    EXPECT_TRUE(ui::Image::FromPng(nullptr, 0).Empty());
}

TEST(Image, ListDrawsTheChosenFrameClamped) {
    // Three 2 × 2 frames side by side, coloured 1, 2, 3.
    std::vector<std::uint32_t> px(6 * 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 6; ++x) px[y * 6 + x] = 0xff000000u | static_cast<std::uint32_t>(x / 2 + 1);
    // Cutting the 6 × 2 strip into 2 × 2 frames gives three.
    const ui::ImageList list(ui::Image::FromArgb(px.data(), 6, 2), 2, 2);
    ASSERT_EQ(list.Count(), 3);
    for (int index : {0, 2, 7, -1}) {
        ui::Image target = ui::Image::Blank(2, 2);
        cairo_t* cr = cairo_create(target.Surface());
        list.Draw(cr, index, 0, 0);
        cairo_destroy(cr);
        // Out-of-range indices clamp: 7 draws frame 2 (value 3), and -1 draws frame 0 (value 1).
        const int expect = std::clamp(index, 0, 2) + 1;
        EXPECT_EQ(target.Pixel(1, 1), 0xff000000u | static_cast<std::uint32_t>(expect)) << index;
    }
}

TEST(Text, PinnedOptionsRenderTheSameOnAnyContext) {
    ui::Font f{"Sans", 11, false};
    auto render = [&] {
        ui::Image img = ui::Image::Blank(60, 16);
        cairo_t* cr = cairo_create(img.Surface());
        // A context that asks for other options: ours win.
        cairo_font_options_t* o = cairo_font_options_create();
        // Subpixel antialiasing is requested on the context; SetFont inside DrawText replaces it
        // with grey, which the checks below look for.
        cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_SUBPIXEL);
        cairo_set_font_options(cr, o);
        cairo_font_options_destroy(o);
        cairo_set_source_rgb(cr, 1, 1, 1);
        ui::DrawText(cr, f, "12.5 dB", 1, 1);
        cairo_destroy(cr);
        return img;
    };
    const ui::Image one = render(), two = render();
    int lit = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 60; ++x) {
            EXPECT_EQ(one.Pixel(x, y), two.Pixel(x, y));
            lit += one.Pixel(x, y) != 0;
            // Grey antialiasing: every lit pixel is neutral.
            const std::uint32_t p = one.Pixel(x, y);
            // Red equals blue in every pixel, as grey antialiasing gives.
            EXPECT_EQ((p >> 16) & 255, p & 255);
        }
    // More than 20 non-zero pixels show that text was drawn at all, so the checks above cannot
    // pass on an empty image.
    EXPECT_GT(lit, 20);
}

} // namespace
