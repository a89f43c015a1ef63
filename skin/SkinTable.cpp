// The program's resource table: ids and types of the embedded skin files.
// Built twice: as orvane_skin, and with ORVANE_SKIN_WITHOUT_OUTLINE defined as
// orvane_skin_without_outline, a skin that lacks the outline picture, so that
// a program built with it starts up without a shell window.
#include "Resources.h"

extern "C" {
extern const unsigned char orvane_res_skin_zip_begin[], orvane_res_skin_zip_end[];
extern const unsigned char orvane_res_skin_zip_2x_begin[], orvane_res_skin_zip_2x_end[];
extern const unsigned char orvane_res_outline_png_begin[], orvane_res_outline_png_end[];
extern const unsigned char orvane_res_outline_png_2x_begin[], orvane_res_outline_png_2x_end[];
extern const unsigned char orvane_res_shell_dialog_begin[], orvane_res_shell_dialog_end[];
extern const unsigned char orvane_res_icon_begin[], orvane_res_icon_end[];
extern const unsigned char orvane_res_manifest_begin[], orvane_res_manifest_end[];
}

namespace {
const ResourceEntry kResources[] = {
    {IDR_SKIN_ZIP, RES_TYPE_ZIP, orvane_res_skin_zip_begin, orvane_res_skin_zip_end},
    {IDR_SKIN_ZIP_2X, RES_TYPE_ZIP, orvane_res_skin_zip_2x_begin, orvane_res_skin_zip_2x_end},
#ifndef ORVANE_SKIN_WITHOUT_OUTLINE
    {IDR_OUTLINE_PNG, RES_TYPE_PNG, orvane_res_outline_png_begin, orvane_res_outline_png_end},
    {IDR_OUTLINE_PNG_2X, RES_TYPE_PNG, orvane_res_outline_png_2x_begin, orvane_res_outline_png_2x_end},
#endif
    {IDD_SHELL, RES_TYPE_DIALOG, orvane_res_shell_dialog_begin, orvane_res_shell_dialog_end},
    {IDI_MAIN, RES_TYPE_ICON, orvane_res_icon_begin, orvane_res_icon_end},
    {IDR_MANIFEST, RES_TYPE_MANIFEST, orvane_res_manifest_begin, orvane_res_manifest_end},
    {0, nullptr, nullptr, nullptr},
};
}  // namespace

extern "C" const ResourceEntry* OrvaneResourceTable()
{
    return kResources;
}
