// The application icon, drawn in code: a clock face with a pen across it.
#pragma once

#include <vector>

#include "fwresources.h"

// The 32 x 32 and the 16 x 16 image, 32 bits per pixel.
std::vector<fw::IconImage> TavrelIconImages();
fw::IconImage DrawTavrelIcon(int nSize);
