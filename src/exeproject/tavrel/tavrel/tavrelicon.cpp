#include "tavrelicon.h"

#include <algorithm>
#include <cmath>

namespace {

struct Rgba {
    double r, g, b, a;
};

// Distance from p to the segment a-b.
double SegmentDistance(double px, double py, double ax, double ay, double bx, double by)
{
    double dx = bx - ax, dy = by - ay;
    double t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy);
    t = std::clamp(t, 0.0, 1.0);
    double qx = ax + t * dx - px, qy = ay + t * dy - py;
    return std::sqrt(qx * qx + qy * qy);
}

// Colour at a point of the unit square (0..1), painted back to front.
Rgba Sample(double x, double y)
{
    Rgba c{0, 0, 0, 0};
    auto over = [&c](Rgba s) {
        double a = s.a + c.a * (1 - s.a);
        if (a <= 0) return;
        c.r = (s.r * s.a + c.r * c.a * (1 - s.a)) / a;
        c.g = (s.g * s.a + c.g * c.a * (1 - s.a)) / a;
        c.b = (s.b * s.a + c.b * c.a * (1 - s.a)) / a;
        c.a = a;
    };
    const double cx = 0.42, cy = 0.42, r = 0.38;
    double d = std::hypot(x - cx, y - cy);
    if (d <= r) over({0.16, 0.32, 0.55, 1});          // rim
    if (d <= r - 0.06) over({0.97, 0.97, 0.93, 1});   // face
    if (SegmentDistance(x, y, cx, cy, cx, cy - 0.24) < 0.035) over({0.1, 0.1, 0.1, 1});          // minute hand
    if (SegmentDistance(x, y, cx, cy, cx + 0.15, cy + 0.06) < 0.045) over({0.1, 0.1, 0.1, 1});   // hour hand
    if (d < 0.05) over({0.8, 0.15, 0.1, 1});
    // The pen, lying across the lower right corner.
    double pen = SegmentDistance(x, y, 0.52, 0.96, 0.97, 0.50);
    if (pen < 0.085) over({0.25, 0.25, 0.28, 1});
    if (pen < 0.04) over({0.55, 0.58, 0.62, 1});
    if (std::hypot(x - 0.86, y - 0.62) < 0.05) over({0.2, 0.75, 0.95, 1});  // the lens
    return c;
}

}  // namespace

fw::IconImage DrawTavrelIcon(int nSize)
{
    fw::IconImage img;
    img.cx = img.cy = nSize;
    img.argb.resize(static_cast<size_t>(nSize * nSize));
    const int kSub = 4;  // 4 x 4 samples per pixel smooth the edges
    for (int py = 0; py < nSize; ++py) {
        for (int px = 0; px < nSize; ++px) {
            double r = 0, g = 0, b = 0, a = 0;
            for (int sy = 0; sy < kSub; ++sy)
                for (int sx = 0; sx < kSub; ++sx) {
                    Rgba s = Sample((px + (sx + 0.5) / kSub) / nSize, (py + (sy + 0.5) / kSub) / nSize);
                    r += s.r * s.a;
                    g += s.g * s.a;
                    b += s.b * s.a;
                    a += s.a;
                }
            uint32_t A = static_cast<uint32_t>(std::lround(255.0 * a / (kSub * kSub)));
            auto channel = [a](double v) { return a > 0 ? static_cast<uint32_t>(std::lround(255.0 * v / a)) : 0u; };
            img.argb[static_cast<size_t>(py * nSize + px)] = (A << 24) | (channel(r) << 16) | (channel(g) << 8) | channel(b);
        }
    }
    return img;
}

std::vector<fw::IconImage> TavrelIconImages() { return {DrawTavrelIcon(32), DrawTavrelIcon(16)}; }
