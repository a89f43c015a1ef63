// The drawing types of the kit under names that do not depend on the system's
// toolkit: the canvas a window's controls are painted on, a decoded picture
// and the layouts' font. Only the kit's backend files look inside them.
#pragma once

#include <cstddef>

#include "UIBase.h"

#ifdef _WIN32
// A device context (the window's back buffer while it paints).
typedef struct HDC__ UICanvas;
// A picture decoded by the kit: a 32-bit premultiplied top-down DIB section.
struct UIPicture;
typedef struct HFONT__ UIFont;
#else
typedef struct _cairo UICanvas;
typedef struct _GdkPixbuf UIPicture;
typedef struct _PangoFontDescription UIFont;
#endif

// Decodes a picture held in memory (PNG, BMP, ...); null when the bytes are
// not a picture. The caller releases it with ReleasePicture.
UIPicture* DecodePicture(const unsigned char* data, size_t size);
void ReleasePicture(UIPicture* picture);
// Width and height in pixels; 0,0 for null.
SIZE PictureSize(const UIPicture* picture);
// The colour of a pixel as 0xRRGGBB (alpha ignored); 0 outside the picture.
unsigned int PicturePixel(const UIPicture* picture, int x, int y);

#ifdef _WIN32
// The picture's bitmap (32 bits per pixel, premultiplied alpha, top-down), as
// UpdateLayeredWindow and AlphaBlend take it. Owned by the picture.
HBITMAP PictureBitmap(const UIPicture* picture);
#endif
