// The program's icon in the form Linux desktops read.
#pragma once

#include <cstddef>
#include <string>

// PNG bytes of the largest picture of a Windows icon file (.ico): a picture
// stored as PNG is returned as it is; a 32-bit uncompressed bitmap is encoded,
// its alpha channel kept. "" when the icon holds neither or is malformed.
std::string IconToPng(const unsigned char* ico, size_t size);
