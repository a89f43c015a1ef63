// Resources compiled into the program: the skin archive, the outline picture,
// the shell window's dialog template, the icon group and the manifest.
#pragma once

#include <cstddef>

struct ResourceBlock {
    const unsigned char* data;
    size_t size;
};

// Resource types.
constexpr const char RES_TYPE_ZIP[] = "ZIP";
constexpr const char RES_TYPE_PNG[] = "PNG";
constexpr const char RES_TYPE_DIALOG[] = "DIALOG";  // dialog template
constexpr const char RES_TYPE_ICON[] = "ICON";  // icon group: the .ico file; on Windows its group directory
constexpr const char RES_TYPE_MANIFEST[] = "MANIFEST";

// Resource ids.
constexpr int IDR_SKIN_ZIP = 102;     // "ZIP": layouts and pictures
constexpr int IDR_OUTLINE_PNG = 104;  // "PNG": outline of the shell window
// The same drawn at twice the resolution, for displays scaled by 2.
constexpr int IDR_SKIN_ZIP_2X = 105;     // "ZIP": the skin's pictures as "000NN@2x.bmp"
constexpr int IDR_OUTLINE_PNG_2X = 106;  // "PNG": the outline at 1280 x 802
constexpr int IDD_SHELL = 900;           // "DIALOG": shell window template
constexpr int IDI_MAIN = 101;            // "ICON": program and tray icon
constexpr int IDR_MANIFEST = 1;          // "MANIFEST"

// Finds a resource compiled into the program by id and type (types compare
// exactly). The data stays valid for the whole run. Absent -> false and *out
// is set to {nullptr, 0}.
bool FindResourceBlock(int id, const char* type, ResourceBlock* out);

#ifndef _WIN32
// On Linux the skin's files are embedded at build time and listed in a table;
// Windows keeps them as resources of the program's module.

// One entry of the program's resource table; the table ends with an entry
// whose type is null.
struct ResourceEntry {
    int id;
    const char* type;
    const unsigned char* begin;
    const unsigned char* end;
};

// The program's resource table, defined by the skin library that is linked
// into the program (orvane_skin). A program linked without one has no
// resources at all.
extern "C" const ResourceEntry* OrvaneResourceTable();
#endif
