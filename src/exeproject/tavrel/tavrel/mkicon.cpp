// Writes the application icon as a Windows .ico file (run once; the result
// is kept in res/ for the resource compiler).
#include <cstdint>
#include <cstdio>
#include <vector>

#include "tavrelicon.h"
#include "tavreliconpng.h"

namespace {
void Put16(std::vector<uint8_t>& v, uint32_t x)
{
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}
void Put32(std::vector<uint8_t>& v, uint32_t x)
{
    Put16(v, x & 0xFFFF);
    Put16(v, x >> 16);
}
}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT.ico\n", argv[0]);
        return 2;
    }
    // The sizes Windows asks for at 100 to 200 percent scale (small icons,
    // the taskbar, Explorer's views); the largest is kept as PNG, as Windows
    // expects from Vista on, the others as bitmaps that every version reads.
    std::vector<fw::IconImage> images;
    for (int nSize : {16, 20, 24, 32, 48, 256}) images.push_back(DrawTavrelIcon(nSize));
    std::vector<std::vector<uint8_t>> blobs;
    for (const fw::IconImage& img : images) {
        if (img.cx >= 256) {
            blobs.push_back(EncodeIconPng(img));
            continue;
        }
        std::vector<uint8_t> b;
        uint32_t nMaskRow = ((static_cast<uint32_t>(img.cx) + 31) / 32) * 4;
        Put32(b, 40);
        Put32(b, static_cast<uint32_t>(img.cx));
        Put32(b, static_cast<uint32_t>(img.cy * 2));  // colour and mask
        Put16(b, 1);
        Put16(b, 32);
        Put32(b, 0);
        Put32(b, static_cast<uint32_t>(img.cx * img.cy * 4) + nMaskRow * static_cast<uint32_t>(img.cy));
        for (int i = 0; i < 4; ++i) Put32(b, 0);
        for (int y = img.cy - 1; y >= 0; --y)  // bottom-up, BGRA
            for (int x = 0; x < img.cx; ++x) Put32(b, img.argb[static_cast<size_t>(y * img.cx + x)]);
        b.insert(b.end(), nMaskRow * static_cast<uint32_t>(img.cy), 0);
        blobs.push_back(b);
    }
    std::vector<uint8_t> out;
    Put16(out, 0);
    Put16(out, 1);
    Put16(out, static_cast<uint32_t>(images.size()));
    uint32_t nOffset = 6 + 16 * static_cast<uint32_t>(images.size());
    for (size_t i = 0; i < images.size(); ++i) {
        out.push_back(static_cast<uint8_t>(images[i].cx));  // 256 is written as 0
        out.push_back(static_cast<uint8_t>(images[i].cy));
        out.push_back(0);
        out.push_back(0);
        Put16(out, 1);
        Put16(out, 32);
        Put32(out, static_cast<uint32_t>(blobs[i].size()));
        Put32(out, nOffset);
        nOffset += static_cast<uint32_t>(blobs[i].size());
    }
    for (const auto& b : blobs) out.insert(out.end(), b.begin(), b.end());
    FILE* f = std::fopen(argv[1], "wb");
    if (!f) return 1;
    bool bOk = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    return (std::fclose(f) == 0 && bOk) ? 0 : 1;
}
