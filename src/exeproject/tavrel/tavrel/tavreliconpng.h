// The application icon as PNG data, for the icon files the tools write (the
// desktop's icon theme, the large image of the Windows icon).
#pragma once

#include <cstdint>
#include <vector>

#include "fwresources.h"

// 8-bit RGBA in stored (uncompressed) deflate blocks: no library needed.
std::vector<uint8_t> EncodeIconPng(const fw::IconImage& img);
