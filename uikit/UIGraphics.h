// The drawing types of the kit under names that do not depend on the system's
// toolkit: the canvas a window's controls are painted on, a decoded picture
// and the layouts' font. Only the kit's backend looks inside them (gtk/: a
// cairo context, a GdkPixbuf, a Pango font description; win32/: a device
// context, a DIB section of its own, an HFONT).
#pragma once

#include <cstddef>

#include "UIBase.h"

struct UICanvas;
struct UIPicture;
struct UIFont;

// Decodes a picture held in memory (PNG, BMP, ...); null when the bytes are
// not a picture. The caller releases it with ReleasePicture.
UIPicture* DecodePicture(const unsigned char* data, size_t size);
void ReleasePicture(UIPicture* picture);
// Width and height in pixels; 0,0 for null.
SIZE PictureSize(const UIPicture* picture);
// The colour of a pixel as 0xRRGGBB (alpha ignored); 0 outside the picture.
unsigned int PicturePixel(const UIPicture* picture, int x, int y);
