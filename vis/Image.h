// SPDX-License-Identifier: MIT
// The pixel surface the level meter and the spectrum analyser draw into.
// Pixels are 32-bit words 0xffRRGGBB, rows packed without padding, which is
// the layout of QImage::Format_RGB32: the widget showing an image wraps its
// memory without copying it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vis {

using Rgb = uint32_t;

constexpr Rgb rgb(int r, int g, int b) {
    return 0xff000000u | (uint32_t(r & 0xff) << 16) | (uint32_t(g & 0xff) << 8) |
           uint32_t(b & 0xff);
}

namespace colors {
inline constexpr Rgb black = rgb(0, 0, 0);
inline constexpr Rgb white = rgb(255, 255, 255);
inline constexpr Rgb aqua = rgb(0, 255, 255);
inline constexpr Rgb teal = rgb(0, 128, 128);
inline constexpr Rgb red = rgb(255, 0, 0);
inline constexpr Rgb maroon = rgb(128, 0, 0);
inline constexpr Rgb gray = rgb(128, 128, 128);
} // namespace colors

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    bool empty() const { return width <= 0 || height <= 0; }
    // The smallest rectangle holding both; an empty one adds nothing.
    Rect united(const Rect& o) const;
};

// Owns its pixels. Resizing allocates; every drawing call is clipped to the
// image and allocates nothing. Not thread-safe: the owner serialises access.
class Image {
  public:
    Image() = default;
    Image(int width, int height, Rgb fill = colors::black) { resize(width, height, fill); }

    // Sizes below 1 become 1.
    void resize(int width, int height, Rgb fill = colors::black);
    int width() const { return width_; }
    int height() const { return height_; }
    int bytesPerLine() const { return width_ * 4; }
    const Rgb* pixels() const { return pixels_.data(); }
    Rgb* pixels() { return pixels_.data(); }
    Rgb pixel(int x, int y) const { return pixels_[size_t(y) * size_t(width_) + size_t(x)]; }

    void fill(Rgb c);
    void fillRect(Rect r, Rgb c);
    // Only the pixels with (x + y) even: the dotted look of LED spots.
    void fillRectDotted(Rect r, Rgb c, Rgb gap);
    void setPixel(int x, int y, Rgb c);
    void line(int x0, int y0, int x1, int y1, Rgb c);
    // Copies r of a same-sized image.
    void copyRect(const Image& from, Rect r);
    // Moves the content left by dx pixels and fills the freed strip.
    void scrollLeft(int dx, Rgb fill);

  private:
    Rect clip(Rect r) const;
    int width_ = 0, height_ = 0;
    std::vector<Rgb> pixels_;
};

} // namespace vis
