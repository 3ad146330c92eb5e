// The renderer's image: colour plus a weight and a height per pixel, so shapes can be drawn
// as a height field and lit afterwards. Words are 16 bits; an 8-bit colour v is stored as v*256
// and the flat panel lies at height 16384.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace kessa::render {

// Not zeroed when declared without a value (TColor80{} is): large images are allocated
// without touching their pixels when every pixel is written next.
struct TColor80 {
    std::uint16_t b, g, r, w, h;
    friend bool operator==(const TColor80&, const TColor80&) = default;
};
static_assert(sizeof(TColor80) == 10);

constexpr int kFlatHeight = 16384;
constexpr int kMaxPictureSize = 8388608; // pixels

TColor80 Color80(int red, int green, int blue, int weight, int height);
// A 24-bit colour (red in the low byte) as words, with the given weight and height.
TColor80 Color80From24(std::uint32_t rgb, int weight, int height);
// Each word (a*(256-w) + b*w) div 256. w outside 0..256 extrapolates (the words wrap).
inline TColor80 CrossFadeColor80(const TColor80& a, const TColor80& b, int w) {
    const int wa = 256 - w, wb = w;
    auto f = [&](std::uint16_t x, std::uint16_t y) {
        return static_cast<std::uint16_t>((static_cast<long long>(x) * wa + static_cast<long long>(y) * wb) /
                                          256);
    };
    return {f(a.b, b.b), f(a.g, b.g), f(a.r, b.r), f(a.w, b.w), f(a.h, b.h)};
}
// b's weight decides: ((65535-w)*a + w*b) >> 16 for colour and height; a's weight stays.
inline TColor80 BlendColors80(const TColor80& a, const TColor80& b) {
    const std::uint32_t w = b.w, v = 65535 - w;
    auto f = [&](std::uint16_t x, std::uint16_t y) {
        return static_cast<std::uint16_t>((v * x + w * y) >> 16);
    };
    return {f(a.b, b.b), f(a.g, b.g), f(a.r, b.r), a.w, f(a.h, b.h)};
}

// A 24-bit picture, rows from the top, bytes blue, green, red. Other pixel formats exist
// only so that a wrong one can be refused.
enum class TPixelFormat { pf24bit, pf32bit };
struct TBitmap {
    int width = 0, height = 0;
    TPixelFormat format = TPixelFormat::pf24bit;
    std::vector<std::uint8_t> data;

    void SetSize(int w, int h);
    std::uint8_t* Row(int y) { return data.data() + std::size_t(y) * std::size_t(width) * 3; }
    const std::uint8_t* Row(int y) const { return data.data() + std::size_t(y) * std::size_t(width) * 3; }
    bool empty() const { return width <= 0 || height <= 0; }
    // The part at (x, y) of the given size (clipped to this picture, the rest black).
    TBitmap Part(int x, int y, int w, int h) const;
};

// Leaves elements default-initialised (for TColor80: untouched) on resize.
template <class T> struct TDefaultInitAllocator : std::allocator<T> {
    template <class U> struct rebind { using other = TDefaultInitAllocator<U>; };
    template <class U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <class U, class... Args> void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

class TImage80 {
public:
    TImage80() = default;
    TImage80(int width, int height) { Alloc(width, height); }

    // Refuses more than kMaxPictureSize pixels with a message, then throws (the callers
    // report the failed render).
    void Alloc(int width, int height);
    void Dispose();

    int Width() const { return width_; }
    int Height() const { return height_; }
    int PixelCount() const { return count_; }
    TColor80* Row(int y) { return pixels_.data() + std::size_t(y) * std::size_t(width_); }
    const TColor80* Row(int y) const { return pixels_.data() + std::size_t(y) * std::size_t(width_); }
    TColor80& At(int x, int y) { return Row(y)[x]; }
    const TColor80& At(int x, int y) const { return Row(y)[x]; }
    bool Inside(int x, int y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }

    void Clear();
    void Fill(const TColor80& pixel);
    // The part at (x, y) of the given size, which must lie inside.
    TImage80 Part(int x, int y, int w, int h) const;
    // Every pixel's height, row after row.
    std::vector<std::uint16_t> Heights() const;
    void Copy(const TImage80& source);
    // False (with the message) when the bitmap is not 24-bit; the image is then unchanged.
    bool CopyFrom(const TBitmap& bitmap);
    void CopyTo(TBitmap& bitmap) const;
    void OverSample2x();
    void DownSample2x();

    void DrawCircle(int x, int y, int r, const TColor80& pixel);
    void DrawCircleHeightAdd(int x, int y, int r, const TColor80& pixel);
    void DrawCone(int x, int y, int r, const TColor80& rim, const TColor80& centre);
    void DrawCircleZBuffer(int x, int y, int r, const TColor80& pixel);
    void DrawSphere(int x, int y, int r, const TColor80& rim, const TColor80& top);
    void DrawConeCutten(int x, int y, int r, int inner, const TColor80& rim, const TColor80& top);

    // Shape primitives. Lines and gradients are thick segments of the given half width;
    // rounded rectangles have corners of the given radius.
    void DrawGradient(float x0, float y0, float x1, float y1, float halfWidth, const TColor80& from,
                      const TColor80& to);
    void DrawLine(float x0, float y0, float x1, float y1, float halfWidth, const TColor80& pixel);
    // Moves heights along the line towards the pixel's height by its weight (65536 = all).
    void DrawLineHeightAlpha(float x0, float y0, float x1, float y1, float halfWidth, const TColor80& pixel);
    void DrawRectangleRounded(int x, int y, int w, int h, int radius, const TColor80& pixel);
    // Blends a top-to-bottom gradient over the rectangle by the pixels' weights.
    void DrawRectangleRoundedGradientBlend(int x, int y, int w, int h, int radius, const TColor80& top,
                                           const TColor80& bottom);
    // A bevel: heights run from outer at the edge to inner at facet pixels inside; colour stays.
    void DrawRectangleRoundedFacet(int x, int y, int w, int h, int radius, int facet, int outerHeight,
                                   int innerHeight);
    // A cushion: colour of face, height rising with a round profile over `radius` from
    // rimHeight at the edge to face.h.
    void DrawRectangleRoundedSphered(int x, int y, int w, int h, int radius, const TColor80& face,
                                     int rimHeight);
    void DrawFrameRounded(int x, int y, int w, int h, int radius, int thickness, const TColor80& pixel);
    // Adds `delta` to the heights of the same ring (a groove when negative); colour stays.
    void EngraveFrameRounded(int x, int y, int w, int h, int radius, int thickness, int delta);
    // Brightens the upper half of the rectangle towards white by `amount` (0..256).
    void ShineRectangleRounded(int x, int y, int w, int h, int radius, int amount);
    // Raised strokes in the pixel's colour and height; x is the left edge, y the top of the
    // capitals, size the capital height in pixels. Returns the advance in pixels.
    float WriteText(float x, float y, float size, float halfWidth, std::string_view text,
                    const TColor80& pixel);
    // Ink only: the strokes' colour, heights and weights stay (printing on a surface).
    float PrintText(float x, float y, float size, float halfWidth, std::string_view text,
                    const TColor80& ink);
    void PrintLine(float x0, float y0, float x1, float y1, float halfWidth, const TColor80& ink);
    static float TextWidth(float size, std::string_view text);

    void MixMax(int x, int y, const TImage80& source);
    void MixLower(int x, int y, const TImage80& source);
    void DrawImageBlended(int x, int y, const TImage80& source);
    void DrawImageAdd(int x, int y, const TImage80& source);

    void SoftenHeights();
    void Blur3x3() { Blur(1); }
    void Blur5x5() { Blur(2); }
    void Blur7x7() { Blur(3); }
    void Contrast(int amount);

private:
    void Blur(int d);
    bool Fits(int x, int y, const TImage80& source) const;
    // Alloc without zeroing, for images whose every pixel is written next.
    void AllocUnset(int width, int height);

    int width_ = 0, height_ = 0, count_ = 0;
    std::vector<TColor80, TDefaultInitAllocator<TColor80>> pixels_;
};

} // namespace kessa::render
