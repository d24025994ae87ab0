// SPDX-License-Identifier: MIT
#include "vis/Image.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace vis {

Rect Rect::united(const Rect& o) const {
    if (o.empty()) return *this;
    if (empty()) return o;
    const int l = std::min(x, o.x), t = std::min(y, o.y);
    const int r = std::max(x + width, o.x + o.width), b = std::max(y + height, o.y + o.height);
    return {l, t, r - l, b - t};
}

void Image::resize(int width, int height, Rgb fill) {
    width_ = std::max(width, 1);
    height_ = std::max(height, 1);
    pixels_.assign(size_t(width_) * size_t(height_), fill);
}

void Image::fill(Rgb c) {
    std::fill(pixels_.begin(), pixels_.end(), c);
}

Rect Image::clip(Rect r) const {
    const int l = std::max(r.x, 0), t = std::max(r.y, 0);
    const int right = std::min(r.x + r.width, width_), bottom = std::min(r.y + r.height, height_);
    return {l, t, right - l, bottom - t};
}

void Image::fillRect(Rect r, Rgb c) {
    r = clip(r);
    if (r.empty()) return;
    for (int y = r.y; y < r.y + r.height; ++y) {
        Rgb* row = pixels_.data() + size_t(y) * size_t(width_) + size_t(r.x);
        std::fill(row, row + r.width, c);
    }
}

void Image::fillRectDotted(Rect r, Rgb c, Rgb gap) {
    r = clip(r);
    if (r.empty()) return;
    for (int y = r.y; y < r.y + r.height; ++y) {
        Rgb* row = pixels_.data() + size_t(y) * size_t(width_);
        for (int x = r.x; x < r.x + r.width; ++x)
            row[x] = ((x + y) & 1) == 0 ? c : gap;
    }
}

void Image::setPixel(int x, int y, Rgb c) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    pixels_[size_t(y) * size_t(width_) + size_t(x)] = c;
}

void Image::line(int x0, int y0, int x1, int y1, Rgb c) {
    const int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
    const int dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    for (;;) {
        setPixel(x0, y0, c);
        if (x0 == x1 && y0 == y1) break;
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}

void Image::copyRect(const Image& from, Rect r) {
    if (from.width_ != width_ || from.height_ != height_) return;
    r = clip(r);
    if (r.empty()) return;
    for (int y = r.y; y < r.y + r.height; ++y) {
        const size_t at = size_t(y) * size_t(width_) + size_t(r.x);
        std::memcpy(pixels_.data() + at, from.pixels_.data() + at, size_t(r.width) * sizeof(Rgb));
    }
}

void Image::scrollLeft(int dx, Rgb fill) {
    dx = std::clamp(dx, 0, width_);
    if (dx == 0) return;
    for (int y = 0; y < height_; ++y) {
        Rgb* row = pixels_.data() + size_t(y) * size_t(width_);
        std::memmove(row, row + dx, size_t(width_ - dx) * sizeof(Rgb));
        std::fill(row + (width_ - dx), row + width_, fill);
    }
}

} // namespace vis
