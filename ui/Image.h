// Pictures for controls: loaded from PNG bytes or raw ARGB pixels held in memory (the
// plug-ins embed their art), drawn whole or in parts, and strips of equal frames.
#pragma once

#include "geometry.h"

#include <cairo.h>
#include <cstddef>
#include <cstdint>

namespace ui {

// An ARGB32 picture (premultiplied, as cairo keeps it). Cheap to copy: copies share pixels.
class Image {
public:
    Image() = default;
    // Takes a reference of its own to surface.
    explicit Image(cairo_surface_t* surface);
    Image(const Image& o);
    Image& operator=(const Image& o);
    Image(Image&& o) noexcept;
    Image& operator=(Image&& o) noexcept;
    ~Image();

    // Decodes a PNG held in memory; an empty image when the bytes are not a PNG.
    static Image FromPng(const std::uint8_t* data, std::size_t size);
    // Copies pixels given as 0xAARRGGBB words, not premultiplied, row after row (stride in
    // words, 0 meaning width).
    static Image FromArgb(const std::uint32_t* pixels, int width, int height, int stride = 0);
    // A new picture of the given size, transparent.
    static Image Blank(int width, int height);

    bool Empty() const { return surface_ == nullptr; }
    int Width() const;
    int Height() const;
    cairo_surface_t* Surface() const { return surface_; }
    // A copy of part of the picture (clipped to it).
    Image Crop(const Rect& part) const;
    // The pixel at (x, y) as 0xAARRGGBB, premultiplied; 0 outside.
    std::uint32_t Pixel(int x, int y) const;
    // Row y of the picture's pixels (0xAARRGGBB, premultiplied), for code that copies them
    // without cairo; null outside the picture.
    const std::uint32_t* Row(int y) const;
    // Whether the picture is not empty and every pixel is fully opaque (reads them all).
    bool IsOpaque() const;

    // Draws the whole picture with its top-left corner at (x, y).
    void Draw(cairo_t* cr, double x, double y) const;
    // Draws the part src of the picture with its top-left corner at (x, y).
    void DrawPart(cairo_t* cr, const Rect& src, double x, double y) const;

private:
    cairo_surface_t* surface_ = nullptr;
};

// A strip of equal frames side by side or stacked (the longer side holds the frames).
class ImageList {
public:
    ImageList() = default;
    ImageList(Image strip, int frameWidth, int frameHeight);

    int Count() const { return count_; }
    int FrameWidth() const { return frameWidth_; }
    int FrameHeight() const { return frameHeight_; }
    const Image& Strip() const { return strip_; }
    // Draws frame index (clamped to the list) at (x, y); nothing when the list is empty.
    void Draw(cairo_t* cr, int index, double x, double y) const;

private:
    Image strip_;
    int frameWidth_ = 0, frameHeight_ = 0, count_ = 0;
    bool vertical_ = false;
};

} // namespace ui
