// The program's own resources, compiled in from skin/Skin.rc.
#include "Resources.h"

#include <windows.h>

#include <cstring>

namespace {

// Our type names and the module's resource types they stand for. Names are
// matched exactly, as on every system; Windows' own lookup would take "zip"
// for "ZIP".
struct TypeName {
    const char* name;
    LPCSTR win32Type;
};
const TypeName kTypes[] = {
    {RES_TYPE_ZIP, "ZIP"},
    {RES_TYPE_PNG, "PNG"},
    {RES_TYPE_DIALOG, MAKEINTRESOURCEA(5)},     // RT_DIALOG
    {RES_TYPE_ICON, MAKEINTRESOURCEA(14)},      // RT_GROUP_ICON
    {RES_TYPE_MANIFEST, MAKEINTRESOURCEA(24)},  // RT_MANIFEST
};

LPCSTR Win32Type(const char* type)
{
    if (!type)
        return nullptr;
    for (const TypeName& t : kTypes)
        if (std::strcmp(t.name, type) == 0)
            return t.win32Type;
    return nullptr;
}

}  // namespace

bool FindResourceBlock(int id, const char* type, ResourceBlock* out)
{
    ResourceBlock found = {nullptr, 0};
    LPCSTR win32Type = Win32Type(type);
    HMODULE module = GetModuleHandleA(nullptr);
    HRSRC info = win32Type && id > 0 ? FindResourceA(module, MAKEINTRESOURCEA(id), win32Type) : nullptr;
    // A loaded resource lies in the mapped program image: no copy, valid for the whole run.
    HGLOBAL loaded = info ? LoadResource(module, info) : nullptr;
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (data) {
        found.data = static_cast<const unsigned char*>(data);
        found.size = SizeofResource(module, info);
    }
    if (out)
        *out = found;
    return data != nullptr;
}
