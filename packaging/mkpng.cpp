// Writes the application icon at one size as a PNG for the desktop's icon
// theme.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tavrelicon.h"
#include "tavreliconpng.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SIZE OUT.png\n", argv[0]);
        return 2;
    }
    int nSize = std::atoi(argv[1]);
    if (nSize < 1 || nSize > 1024) return 2;
    std::vector<uint8_t> out = EncodeIconPng(DrawTavrelIcon(nSize));
    FILE* f = std::fopen(argv[2], "wb");
    if (!f) return 1;
    bool bOk = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    return (std::fclose(f) == 0 && bOk) ? 0 : 1;
}
