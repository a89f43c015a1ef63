// The skin the program carries: the archive's members, every picture, the
// outline, the dialog template, the icon, the manifest and the five layouts.
// Everything is read from the resources embedded in this test program, the
// same bytes the installer embeds.
#include "Resources.h"
#include "TempDir.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <pugixml.hpp>
#include <unzip.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Copies the resource into a string by pointer and length, so zero bytes inside it survive. A
// resource that is not found comes back as an empty string, which the callers' size checks turn
// into a plain test failure.
std::string BlockOf(int id, const char* type)
{
    ResourceBlock b = {nullptr, 0};
    if (!FindResourceBlock(id, type, &b))
        return {};
    return std::string(reinterpret_cast<const char*>(b.data), b.size);
}

// Reads two bytes, low byte first: 0x18 0x00 gives 24. Each char goes through uint8_t because char
// may be signed, and a byte such as 0xFF would otherwise spread its sign over the upper bits.
// There is no range check, so a caller checks the length first.
uint32_t U16(const std::string& s, size_t at)
{
    return uint8_t(s[at]) | uint32_t(uint8_t(s[at + 1])) << 8;
}

// Joins two U16 halves, the low one first: 0x28 0x00 0x00 0x00 gives 40. U16 returns 32 bits, so
// the upper half can be shifted by 16 without losing anything.
uint32_t U32(const std::string& s, size_t at)
{
    return U16(s, at) | U16(s, at + 2) << 16;
}

// One archive member: its unpacked bytes and the compression method number from its zip entry.
struct Member {
    std::string data;
    int method;
};

// The embedded archive, read back with minizip.
class SkinArchive
{
public:
    // Unpacks the whole archive into memory while constructing. If the resource is missing or does
    // not open as a zip, ok() stays false and the lists stay empty, so a test asserts ok() before
    // it relies on the members.
    explicit SkinArchive(int id = IDR_SKIN_ZIP)
    {
        std::string zip = BlockOf(id, RES_TYPE_ZIP);
        std::string path = m_dir / "skin.zip";
        // minizip's unzOpen64 takes a path, so the bytes go through a file first. The stream is a
        // temporary that closes at the end of this statement, so the file is complete on disk
        // before the next line opens it. Binary mode keeps Windows from altering line-end bytes.
        std::ofstream(path, std::ios::binary).write(zip.data(), std::streamsize(zip.size()));
        unzFile uf = unzOpen64(path.c_str());
        if (!uf)
            return;
        unz_global_info64 gi;
        if (unzGetGlobalInfo64(uf, &gi) == UNZ_OK)
            m_commentSize = long(gi.size_comment);
        // Each result other than UNZ_OK ends the walk, the normal end of the list as well as an
        // error. ok() therefore says that the archive opened, while the tests' comparison with the
        // expected 47 names shows that the walk got through.
        for (int r = unzGoToFirstFile(uf); r == UNZ_OK; r = unzGoToNextFile(uf)) {
            char name[512];
            unz_file_info64 info;
            if (unzGetCurrentFileInfo64(uf, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK)
                break;
            Member m;
            m.method = int(info.compression_method);
            // A member that cannot be opened is still recorded, with empty data, so it shows up in
            // the check that no member is empty instead of vanishing from the list.
            if (unzOpenCurrentFile(uf) == UNZ_OK) {
                char buf[65536];
                int n;
                // unzReadCurrentFile returns the number of bytes read, 0 at the end of the member
                // and a negative number on an error; both of the latter stop the loop.
                while ((n = unzReadCurrentFile(uf, buf, sizeof buf)) > 0)
                    m.data.append(buf, size_t(n));
                unzCloseCurrentFile(uf);
            }
            // The name goes into both containers on purpose. The map keeps one entry per name, so
            // a name stored twice in the zip can be noticed only in the list, whose length the
            // tests compare.
            m_names.push_back(name);
            m_members[name] = m;
        }
        unzClose(uf);
        m_ok = true;
    }
    bool ok() const { return m_ok; }
    long commentSize() const { return m_commentSize; }
    const std::vector<std::string>& names() const { return m_names; }
    // Returns null for an unknown name. The pointer leads into the map, which does not change
    // after construction, so it stays valid as long as the archive object does.
    const Member* find(const std::string& name) const
    {
        auto it = m_members.find(name);
        return it == m_members.end() ? nullptr : &it->second;
    }

private:
    TempDir m_dir;
    bool m_ok = false;
    // Stays -1 until the archive's global info has been read, so a failed read cannot pass for the
    // comment length of 0 that the tests expect.
    long m_commentSize = -1;
    std::vector<std::string> m_names;
    std::map<std::string, Member> m_members;
};

// Unpacked once, at the first call, and then shared by the tests of this process. Being static, it
// also keeps references to member data valid from one test to the next.
const SkinArchive& Archive()
{
    static SkinArchive archive;
    return archive;
}

// The pictures drawn at twice the resolution.
const SkinArchive& Archive2x()
{
    static SkinArchive archive(IDR_SKIN_ZIP_2X);
    return archive;
}

// The pictures with captions, drawn again in English in the archives' en/.
const char* const kEnglishPictures[] = {
    "00002.bmp", "00003.bmp", "00004.bmp", "00009.bmp", "00010.bmp", "00011.bmp", "00012.bmp", "00013.bmp",
    "00014.bmp", "00017.bmp", "00018.bmp", "00023.bmp", "00024.bmp", "00025.bmp", "00026.bmp", "00027.bmp"};

std::string At2x(const std::string& name)
{
    return name.substr(0, name.size() - 4) + "@2x.bmp";
}

struct PictureSize {
    const char* name;
    int w, h;
};

// The expected width and height in pixels at normal resolution. Three checks rest on this table:
// the archive's member list, the bitmap headers, and the rectangles in the layouts. A new or
// resized picture has to be entered here as well.
const PictureSize kPictures[] = {
    {"00002.bmp", 465, 267}, {"00003.bmp", 65, 19},  {"00004.bmp", 65, 19},  {"00005.bmp", 18, 18},
    {"00006.bmp", 18, 18},   {"00007.bmp", 18, 18},  {"00008.bmp", 18, 18},  {"00009.bmp", 156, 49},
    {"00010.bmp", 156, 49},  {"00011.bmp", 156, 49}, {"00012.bmp", 156, 49}, {"00013.bmp", 156, 49},
    {"00014.bmp", 156, 49},  {"00017.bmp", 75, 33},  {"00018.bmp", 75, 33},  {"00019.bmp", 26, 26},
    {"00020.bmp", 26, 26},   {"00021.bmp", 427, 24}, {"00022.bmp", 400, 16}, {"00023.bmp", 395, 200},
    {"00024.bmp", 108, 37},  {"00025.bmp", 108, 37}, {"00026.bmp", 108, 37}, {"00027.bmp", 108, 37},
    {"00028.bmp", 22, 22},   {"00029.bmp", 22, 22},
};

const char* const kLayouts[] = {"AskWnd.xml", "BrowserDirWnd.xml", "CheckWnd.xml", "DownloadWnd.xml",
                                "UnzipWnd.xml"};

// A 24-bit bitmap's pixel as 0xRRGGBB; (x, y) from the top-left corner.
uint32_t BmpPixel(const std::string& bmp, int x, int y)
{
    // Rows are padded to a multiple of four bytes: a width of 65 takes 195 bytes and is stored in
    // 196. They are stored bottom row first, so in a picture 200 high y = 0 is stored row 199. The
    // three bytes of a pixel lie in the order blue, green, red. Neither x nor y is checked against
    // the size.
    int w = int(U32(bmp, 18)), h = int(U32(bmp, 22));
    size_t row = size_t((w * 3 + 3) & ~3);
    size_t at = U32(bmp, 10) + row * size_t(h - 1 - y) + size_t(x) * 3;
    return uint32_t(uint8_t(bmp[at + 2])) << 16 | uint32_t(uint8_t(bmp[at + 1])) << 8 | uint8_t(bmp[at]);
}

}  // namespace

// ------------------------------------------------------------------ archive

// The root holds what the windows load by name; en/ only the English
// twins of the captioned pictures, which the kit tries first for an English
// player.
TEST(SkinArchive, HoldsTheFiveLayoutsAndTwentySixPicturesAtTheRootAndTheEnglishCaptionsInEn)
{
    const SkinArchive& a = Archive();
    ASSERT_TRUE(a.ok());
    std::set<std::string> expected(std::begin(kLayouts), std::end(kLayouts));
    for (const PictureSize& p : kPictures)
        expected.insert(p.name);
    // 5 layouts and 26 pictures make 31 names. A set drops duplicates, so this also proves that
    // the two tables above repeat no name; the 16 English pictures then bring it to 47.
    ASSERT_EQ(expected.size(), 31u);
    for (const char* name : kEnglishPictures)
        expected.insert(std::string("en/") + name);
    ASSERT_EQ(expected.size(), 47u);
    std::set<std::string> actual(a.names().begin(), a.names().end());
    EXPECT_EQ(a.names().size(), 47u) << "no member twice";
    EXPECT_EQ(actual, expected);
    for (const std::string& n : a.names()) {
        // Member names are compared as text, so a backslash as separator would make a different
        // name from the "en/" form with its forward slash.
        EXPECT_EQ(n.find('\\'), std::string::npos) << n;
        EXPECT_EQ(a.find(n)->method, Z_DEFLATED) << n;
        EXPECT_FALSE(a.find(n)->data.empty()) << n;
    }
    EXPECT_EQ(a.commentSize(), 0);
}

// Each English picture stands in for its Chinese twin: the same size in
// both resolutions, and other words on it.
TEST(SkinArchive, EachEnglishPictureIsItsChineseTwinsSizeWithOtherWords)
{
    ASSERT_TRUE(Archive().ok());
    ASSERT_TRUE(Archive2x().ok());
    for (const char* name : kEnglishPictures) {
        SCOPED_TRACE(name);
        for (const SkinArchive* archive : {&Archive(), &Archive2x()}) {
            // The 2x archive uses the "@2x" names at the root and under en/ alike, so the member
            // name is worked out once per archive and "en/" is put before it.
            const std::string member = archive == &Archive() ? name : At2x(name);
            const Member* chinese = archive->find(member);
            const Member* english = archive->find("en/" + member);
            ASSERT_NE(chinese, nullptr) << member;
            ASSERT_NE(english, nullptr) << "en/" << member;
            // 54 bytes are the 14-byte file header and the 40-byte info header, so the fields at
            // 18 (width), 22 (height) and 28 (bits per pixel) can be read after this.
            ASSERT_GE(english->data.size(), 54u);
            EXPECT_EQ(english->data.substr(0, 2), "BM");
            EXPECT_EQ(U32(english->data, 18), U32(chinese->data, 18)) << member;
            EXPECT_EQ(U32(english->data, 22), U32(chinese->data, 22)) << member;
            EXPECT_EQ(U16(english->data, 28), 24u);
            // Compared as a bool, because EXPECT_NE would print both operands when it fails, and
            // these are whole pictures full of binary data.
            EXPECT_FALSE(english->data == chinese->data) << member;
        }
    }
}

TEST(SkinArchive, MembersAreTheCommittedFiles)
{
    const SkinArchive& a = Archive();
    ASSERT_TRUE(a.ok());
    for (const std::string& n : a.names()) {
        // Opened in binary so that the layouts' CR LF pairs arrive unchanged on Windows. A file
        // that cannot be opened leaves the buffer empty and so differs from a member that has
        // contents. English members carry "en/" in their name and are therefore compared with
        // skin/en/.
        std::ifstream f(std::string(ORVANE_SKIN_DIR) + "/" + n, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        EXPECT_TRUE(ss.str() == a.find(n)->data) << n << " differs from skin/" << n;
    }
}

// ------------------------------------------------------------------ pictures

TEST(SkinPictures, EachIsAnUncompressedTwentyFourBitBitmapOfItsSize)
{
    for (const PictureSize& p : kPictures) {
        SCOPED_TRACE(p.name);
        const Member* m = Archive().find(p.name);
        ASSERT_NE(m, nullptr);
        const std::string& b = m->data;
        ASSERT_GE(b.size(), 54u);
        EXPECT_EQ(b.substr(0, 2), "BM");
        EXPECT_EQ(U32(b, 14), 40u) << "BITMAPINFOHEADER";
        EXPECT_EQ(int(U32(b, 18)), p.w);
        EXPECT_EQ(int(U32(b, 22)), p.h) << "bottom-up, positive height";
        EXPECT_EQ(U16(b, 26), 1u);
        EXPECT_EQ(U16(b, 28), 24u);
        EXPECT_EQ(U32(b, 30), 0u) << "BI_RGB";
        // The padded row length, from which the exact file size follows: 18 pixels take 54 bytes,
        // padded to 56, and 18 such rows make 1008 bytes after the pixel offset. Equality here
        // rules out both a cut-off picture and extra bytes at its end.
        size_t row = size_t((p.w * 3 + 3) & ~3);
        EXPECT_EQ(U32(b, 2), b.size());
        EXPECT_EQ(b.size(), U32(b, 10) + row * size_t(p.h));
    }
}

TEST(SkinPictures, FixedColoursAndTheRepeatedPausePicture)
{
    const std::string& fill = Archive().find("00022.bmp")->data;
    // An ASSERT inside the loops stops at the first wrong pixel; an EXPECT could report up to 6400
    // of them.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 400; ++x)
            ASSERT_EQ(BmpPixel(fill, x, y), 0x48BEEAu) << x << "," << y;

    // Question window: title band gradient #0D5956 (row 0) to #023530 (row 32)
    // away from the logotype and the close button; body #CFD6D9.
    const std::string& ask = Archive().find("00023.bmp")->data;
    EXPECT_EQ(BmpPixel(ask, 250, 0), 0x0D5956u);
    EXPECT_EQ(BmpPixel(ask, 250, 32), 0x023530u);
    // Follows the gradient down one column by its lowest byte, the blue one, which goes from 0x56
    // to 0x30. Equal neighbours are allowed, since some rows may round to the same value; a row
    // brighter than the one above it fails.
    uint32_t prev = BmpPixel(ask, 250, 0);
    for (int y = 1; y <= 32; ++y) {
        uint32_t c = BmpPixel(ask, 250, y);
        EXPECT_LE(c & 0xFF, prev & 0xFF) << "darkens downward at row " << y;
        prev = c;
    }
    // The picture is 395 by 200, so these bounds leave out its outermost columns, 0 and 394, and
    // its bottom row, 199.
    for (int y = 33; y < 199; ++y)
        for (int x = 1; x < 394; ++x)
            ASSERT_EQ(BmpPixel(ask, x, y), 0xCFD6D9u) << x << "," << y;

    // In the download layout 00011 and 00012 are the normal and pushed pictures of StopBtn, 00013
    // and 00014 those of ContinueBtn. The two buttons share their pushed picture but must differ
    // in the normal one.
    EXPECT_TRUE(Archive().find("00014.bmp")->data == Archive().find("00012.bmp")->data);
    EXPECT_FALSE(Archive().find("00013.bmp")->data == Archive().find("00011.bmp")->data);
}

// ------------------------------------------------------------------ outline

namespace {

// The read position in a PNG held in memory, passed to cairo as the closure. It does not own the
// string, which has to outlive the decoding; `at` is the next unread byte.
struct PngRead {
    const std::string* data;
    size_t at;
};

// cairo calls this repeatedly and expects exactly `length` bytes each time. A request past the end
// is refused as a whole, without a partial copy, so a truncated PNG ends as an error status on the
// surface.
cairo_status_t ReadPng(void* closure, unsigned char* out, unsigned int length)
{
    PngRead* r = static_cast<PngRead*>(closure);
    if (r->at + length > r->data->size())
        return CAIRO_STATUS_READ_ERROR;
    std::memcpy(out, r->data->data() + r->at, length);
    r->at += length;
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

TEST(SkinOutline, IsA640By401RgbaPngWithTheAlphaFiguresAndAnOpaqueStageArea)
{
    std::string png = BlockOf(IDR_OUTLINE_PNG, RES_TYPE_PNG);
    // 33 bytes are the 8-byte signature and the complete IHDR chunk: length 4, type 4, data 13 and
    // checksum 4. The fixed offsets read below, the highest being 25, lie inside that.
    ASSERT_GT(png.size(), 33u);
    ASSERT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    ASSERT_EQ(png.substr(12, 4), "IHDR");
    // PNG stores its numbers high byte first, so U32 does not fit here: 00 00 02 80 is 640.
    auto be32 = [&](size_t at) {
        return uint32_t(uint8_t(png[at])) << 24 | uint32_t(uint8_t(png[at + 1])) << 16 |
               uint32_t(uint8_t(png[at + 2])) << 8 | uint8_t(png[at + 3]);
    };
    EXPECT_EQ(be32(16), 640u);
    EXPECT_EQ(be32(20), 401u);
    EXPECT_EQ(uint8_t(png[24]), 8) << "8 bits per channel";
    EXPECT_EQ(uint8_t(png[25]), 6) << "RGBA";

    PngRead r = {&png, 0};
    // cairo hands back a surface object even when decoding fails, so the status has to be checked
    // before the size and the pixels are used.
    cairo_surface_t* s = cairo_image_surface_create_from_png_stream(ReadPng, &r);
    ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
    ASSERT_EQ(cairo_image_surface_get_width(s), 640);
    ASSERT_EQ(cairo_image_surface_get_height(s), 401);
    const unsigned char* d = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    long transparent = 0, partial = 0, opaqueInStage = 0;
    for (int y = 0; y < 401; ++y) {
        for (int x = 0; x < 640; ++x) {
            // cairo keeps a picture with alpha as native 32-bit words with alpha in the top byte,
            // so the shift works on either byte order. The stride counts bytes, hence the row is
            // found on the byte pointer before the cast.
            uint32_t a = reinterpret_cast<const uint32_t*>(d + y * stride)[x] >> 24;
            if (a == 0)
                ++transparent;
            else if (a < 255)
                ++partial;
            // The rectangle runs over x 78 to 542 and y 78 to 344, which is 465 by 267, the size
            // of the stage background 00002.bmp. If that size changes, these bounds and the
            // product checked below change with it.
            if (x >= 78 && x < 543 && y >= 78 && y < 345 && a == 255)
                ++opaqueInStage;
        }
    }
    cairo_surface_destroy(s);
    // Both totals may be off by ten percent, so transparent pixels may number 41400 to 50600. The
    // stage area, in contrast, must match to the pixel.
    EXPECT_NEAR(transparent, 46000, 4600);
    EXPECT_NEAR(partial, 48000, 4800);
    EXPECT_EQ(opaqueInStage, 465L * 267L) << "the stage windows' rectangle is fully opaque";
}

// ------------------------------------------------------------------ template, icon, manifest

TEST(SkinShellTemplate, IsTheSixtyFourByteExtendedDialogTemplate)
{
    // Numbers are low byte first: 0x04, 0x02 is 0x0204, or 516. The last 26 bytes are the font
    // name in UTF-16, twelve characters and a terminating zero, which follow 38 bytes of fixed
    // fields to make 64.
    const unsigned char expected[64] = {
        0x01, 0x00, 0xFF, 0xFF,              // version 1, signature 0xFFFF
        0x00, 0x00, 0x00, 0x00,              // help id
        0x00, 0x00, 0x08, 0x00,              // WS_EX_LAYERED
        0x48, 0x08, 0x00, 0x80,              // WS_POPUP | DS_CENTER | DS_SETFONT | DS_FIXEDSYS
        0x00, 0x00,                          // no controls
        0x00, 0x00, 0x00, 0x00,              // x, y
        0x04, 0x02, 0x5E, 0x01,              // 516 x 350 dialog units
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // no menu, standard class, empty title
        0x08, 0x00, 0x90, 0x01, 0x00, 0x01,  // 8 pt, weight 400, not italic, DEFAULT_CHARSET
        'M',  0,    'S',  0,    ' ',  0,    'S', 0,   'h', 0,   'e', 0, 'l',
        0,    'l',  0,    ' ',  0,    'D',  0,   'l', 0,   'g', 0,   0, 0,
    };
    std::string t = BlockOf(IDD_SHELL, RES_TYPE_DIALOG);
    ASSERT_EQ(t.size(), 64u);
    EXPECT_EQ(t, std::string(reinterpret_cast<const char*>(expected), 64));
    // Offset 12 holds the window style, 0x80000848 in the table above. With WS_VISIBLE set the
    // dialog would appear as soon as it was created.
    EXPECT_EQ(U32(t, 12) & 0x10000000u, 0u) << "not WS_VISIBLE";
}

TEST(SkinIcon, HoldsThreeThirtyTwoBitImagesWithMasks)
{
    std::string ico = BlockOf(IDI_MAIN, RES_TYPE_ICON);
    // A 6-byte header and three directory entries of 16 bytes each, 54 bytes in all, must be there
    // before the entries are read.
    ASSERT_GE(ico.size(), 6u + 3 * 16);
    EXPECT_EQ(U16(ico, 0), 0u);
    EXPECT_EQ(U16(ico, 2), 1u) << "icon";
    ASSERT_EQ(U16(ico, 4), 3u);
    const int sizes[3] = {256, 48, 32};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(sizes[i]);
        size_t e = 6 + size_t(i) * 16;
        // The directory stores width and height in one byte each, and 256 is written as 0; the
        // remainder gives 0 for 256 and leaves 48 and 32 as they are.
        EXPECT_EQ(uint8_t(ico[e]), sizes[i] % 256);
        EXPECT_EQ(uint8_t(ico[e + 1]), sizes[i] % 256);
        EXPECT_EQ(U16(ico, e + 4), 1u);
        EXPECT_EQ(U16(ico, e + 6), 32u);
        size_t bytes = U32(ico, e + 8), at = U32(ico, e + 12);
        ASSERT_LE(at + bytes, ico.size());
        // The mask has one bit per pixel, each row padded to 32 bits: 48 pixels take 8 bytes a
        // row. The 48-pixel image is therefore 40 + 9216 + 384 = 9640 bytes. The colour rows need
        // no padding at four bytes a pixel.
        size_t s = size_t(sizes[i]), maskRow = (s + 31) / 32 * 4;
        EXPECT_EQ(bytes, 40 + s * s * 4 + maskRow * s) << "colour bitmap and its mask";
        EXPECT_EQ(U32(ico, at), 40u);
        EXPECT_EQ(U32(ico, at + 4), s);
        EXPECT_EQ(U32(ico, at + 8), 2 * s) << "height counts colour and mask";
        EXPECT_EQ(U16(ico, at + 14), 32u);
        EXPECT_EQ(U32(ico, at + 16), 0u);
        // The picture is not empty: its centre pixel is opaque.
        size_t centre = at + 40 + (s / 2 * s + s / 2) * 4;
        // Pixels are stored as blue, green, red, alpha, so the alpha is the fourth byte.
        EXPECT_EQ(uint8_t(ico[centre + 3]), 255);
    }
}

TEST(SkinManifest, DependsOnCommonControlsSixAndKeepsTheProgramsSettings)
{
    std::string m = BlockOf(IDR_MANIFEST, RES_TYPE_MANIFEST);
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_buffer(m.data(), m.size()));
    // pugixml compares element names as written, prefix included, so an element written with a
    // namespace prefix would not be found by these paths. A path without a match gives an empty
    // node whose attributes read as "", which fails a comparison instead of crashing.
    pugi::xml_node id = doc.select_node("/assembly/dependency/dependentAssembly/assemblyIdentity").node();
    ASSERT_TRUE(id);
    EXPECT_STREQ(id.attribute("name").value(), "Microsoft.Windows.Common-Controls");
    EXPECT_STREQ(id.attribute("version").value(), "6.0.0.0");
    // Any architecture, so the x64 program gets its own; an x86 assembly would stop it loading.
    EXPECT_STREQ(id.attribute("processorArchitecture").value(), "*");
    EXPECT_STREQ(id.attribute("language").value(), "*");
    // The one manifest of the Windows program: UTF-8 code page, Windows 10/11, no elevation.
    EXPECT_STREQ(doc.select_node("//windowsSettings/activeCodePage").node().text().get(), "UTF-8");
    // select_node returns a single node, so of several supportedOS entries just the first is
    // compared.
    EXPECT_STREQ(doc.select_node("//compatibility/application/supportedOS").node().attribute("Id").value(),
                 "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}");
    EXPECT_STREQ(doc.select_node("//requestedExecutionLevel").node().attribute("level").value(), "asInvoker");
}

// ------------------------------------------------------------------ layouts

namespace {

using Attrs = std::vector<std::pair<std::string, std::string>>;

struct Control {
    const char* kind;
    Attrs attrs;  // every attribute, in order
};

// Builds an expected control with name, float and pos in front and the extras after them. The
// order counts, because the attributes are later compared as a sequence: extras listed in another
// order than in the XML make the test fail.
Control C(const char* kind, const char* name, const char* pos, Attrs more = {})
{
    Attrs a = {{"name", name}, {"float", "true"}, {"pos", pos}};
    a.insert(a.end(), more.begin(), more.end());
    return {kind, a};
}

const std::pair<std::string, std::string> kPad = {"textpadding", "2,0,2,0"};

// The three title buttons that open the control list of each of the four stage windows. The
// question window has its own buttons and does not use them.
std::vector<Control> StageTop()
{
    return {
        C("Button", "PageHomeBtn", "40,10,105,29",
          {{"normalimage", "00003.bmp"}, {"pushedimage", "00004.bmp"}}),
        C("Button", "MinBtn", "395,11,413,29", {{"normalimage", "00005.bmp"}, {"pushedimage", "00006.bmp"}}),
        C("Button", "CloseBtn", "416,11,434,29",
          {{"normalimage", "00007.bmp"}, {"pushedimage", "00008.bmp"}}),
    };
}

// Shared by the download and unzip windows. The background is 427 by 24 and the bar 400 by 16,
// each exactly the size of its picture, with the bar inset by 4 pixels at the top and bottom.
std::vector<Control> ProgressRows()
{
    return {
        C("Text", "ProgressDesc", "3,92,460,122", {kPad, {"align", "center"}}),
        C("Control", "ControlUI", "18,111,445,135", {{"bkimage", "00021.bmp"}}),
        C("Progress", "Progress", "32,115,432,131",
          {{"foreimage", "00022.bmp"}, {"min", "0"}, {"max", "100"}, {"hor", "true"}}),
    };
}

struct Layout {
    const char* file;
    int w, h;
    const char* background;
    std::vector<Control> controls;
};

// The full expected contents of the five layouts, controls in document order. A change to a
// layout's XML needs the same change here, and a moved or added picture also affects the size test
// at the end.
std::vector<Layout> ExpectedLayouts()
{
    std::vector<Layout> all;
    std::vector<Control> browse = StageTop();
    std::vector<Control> more = {
        C("Text", "Desc", "23,50,460,70", {{"text", "请选择Orvane安装目录："}, kPad}),
        C("Edit", "DirEdit", "25,75,367,108",
          {{"bkcolor", "#FFFFFFFF"}, {"textcolor", "#FF000000"}, {"textpadding", "4,3,4,3"}}),
        C("Button", "BrowDirBtn", "373,75,448,108",
          {{"normalimage", "00017.bmp"}, {"pushedimage", "00018.bmp"}}),
        // Six pixels taller than first drawn, so that two lines of the info
        // fit with the CJK fonts of Linux (18-pixel lines, taller than SimSun's).
        C("Text", "Info", "25,109,460,145", {kPad}),
        C("Text", "NeedSpace", "40,150,280,166", {kPad}),
        C("Text", "LeftSpace", "40,178,280,194", {kPad}),
        C("Option", "VersionCk1", "280,145,306,171",
          {{"align", "center"},
           {"normalimage", "00019.bmp"},
           {"selectedimage", "00020.bmp"},
           {"group", "version"}}),
        C("Text", "CkDesc1", "310,150,460,166", {kPad}),
        C("Option", "VersionCk2", "280,173,306,199",
          {{"align", "center"},
           {"normalimage", "00019.bmp"},
           {"selectedimage", "00020.bmp"},
           {"group", "version"}}),
        C("Text", "CkDesc2", "310,178,460,194", {kPad}),
        C("Button", "StartBtn", "155,210,311,259",
          {{"normalimage", "00009.bmp"}, {"pushedimage", "00010.bmp"}}),
    };
    browse.insert(browse.end(), more.begin(), more.end());
    all.push_back({"BrowserDirWnd.xml", 465, 267, "00002.bmp", browse});

    std::vector<Control> check = StageTop();
    check.push_back(C("Text", "Tips", "3,120,460,150", {kPad, {"align", "center"}}));
    // Ours: the bar a repair shows while it checks and fetches, hidden
    // otherwise; the download window's pictures, lower down.
    check.push_back(
        C("Control", "ProgressBack", "18,150,445,174", {{"bkimage", "00021.bmp"}, {"visible", "false"}}));
    // Both parts sit 39 pixels lower than in ProgressRows (150 against 111, 154 against 115),
    // which keeps the bar centred on its background.
    check.push_back(
        C("Progress", "Progress", "32,154,432,170",
          {{"foreimage", "00022.bmp"}, {"min", "0"}, {"max", "100"}, {"hor", "true"}, {"visible", "false"}}));
    all.push_back({"CheckWnd.xml", 465, 267, "00002.bmp", check});

    std::vector<Control> download = StageTop();
    std::vector<Control> rows = ProgressRows();
    download.insert(download.end(), rows.begin(), rows.end());
    download.push_back(C("Text", "SpeedDesc", "48,140,423,160", {kPad, {"align", "right"}}));
    download.push_back(C("Button", "StopBtn", "155,210,311,259",
                         {{"normalimage", "00011.bmp"}, {"pushedimage", "00012.bmp"}}));
    // Has the same rectangle as StopBtn, so it starts hidden; otherwise the two buttons would lie
    // on top of each other.
    download.push_back(C("Button", "ContinueBtn", "155,210,311,259",
                         {{"normalimage", "00013.bmp"}, {"pushedimage", "00014.bmp"}, {"visible", "false"}}));
    // Ours: the speed limit, a clickable text below the speed (its caption from the program).
    download.push_back(C("Button", "SpeedLimitBtn", "300,161,423,181", {kPad, {"align", "right"}}));
    all.push_back({"DownloadWnd.xml", 465, 267, "00002.bmp", download});

    std::vector<Control> unzip = StageTop();
    unzip.insert(unzip.end(), rows.begin(), rows.end());
    all.push_back({"UnzipWnd.xml", 465, 267, "00002.bmp", unzip});

    all.push_back({"AskWnd.xml",
                   395,
                   200,
                   "00023.bmp",
                   {
                       C("Text", "Tips", "43,70,352,130", {{"text", ""}, kPad}),
                       C("Button", "ConfirmBtn", "75,140,183,177",
                         {{"normalimage", "00024.bmp"}, {"pushedimage", "00025.bmp"}}),
                       C("Button", "CancelBtn", "223,140,331,177",
                         {{"normalimage", "00026.bmp"}, {"pushedimage", "00027.bmp"}}),
                       C("Button", "CloseBtn", "149,140,257,177",
                         {{"normalimage", "00024.bmp"}, {"pushedimage", "00025.bmp"}}),
                       C("Button", "CloseBtn2", "370,5,392,27",
                         {{"normalimage", "00028.bmp"}, {"pushedimage", "00029.bmp"}}),
                   }});
    return all;
}

// Keeps the attributes in document order, which makes a comparison sensitive to order as well as
// to missing or extra attributes.
Attrs AttrsOf(pugi::xml_node n)
{
    Attrs a;
    for (pugi::xml_attribute at : n.attributes())
        a.emplace_back(at.name(), at.value());
    return a;
}

std::string Dump(const Attrs& a)
{
    std::string s;
    for (const auto& kv : a)
        s += kv.first + "=\"" + kv.second + "\" ";
    return s;
}

}  // namespace

TEST(SkinLayouts, AreUtf8WithByteOrderMarkAndCrLfLineEnds)
{
    for (const char* file : kLayouts) {
        SCOPED_TRACE(file);
        const Member* m = Archive().find(file);
        ASSERT_NE(m, nullptr);
        const std::string& x = m->data;
        // substr throws when it starts past the end of the string; with at least three bytes
        // present the slices below cannot do that.
        ASSERT_GE(x.size(), 3u);
        EXPECT_EQ(x.substr(0, 3), "\xEF\xBB\xBF");
        EXPECT_EQ(x.substr(3, 55), "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>");
        EXPECT_EQ(x.substr(x.size() - 2), "\r\n");
        // Checked in both directions: each LF needs a CR before it and each CR an LF after it, so
        // a lone one of either kind is reported with its position.
        for (size_t i = 0; i < x.size(); ++i) {
            if (x[i] == '\n') {
                ASSERT_TRUE(i > 0 && x[i - 1] == '\r') << "bare LF at byte " << i;
            }
            if (x[i] == '\r') {
                ASSERT_TRUE(i + 1 < x.size() && x[i + 1] == '\n') << "bare CR at byte " << i;
            }
        }
    }
}

TEST(SkinLayouts, MatchTheWindowTablesControlByControl)
{
    for (const Layout& want : ExpectedLayouts()) {
        SCOPED_TRACE(want.file);
        const Member* m = Archive().find(want.file);
        ASSERT_NE(m, nullptr);
        pugi::xml_document doc;
        // The default parse options drop comments and text that is only white space, so the child
        // lists below count elements. Other stray text would still be counted and fail the size
        // check.
        ASSERT_TRUE(doc.load_buffer(m->data.data(), m->data.size(),
                                    pugi::parse_default | pugi::parse_declaration, pugi::encoding_utf8));
        pugi::xml_node window = doc.child("Window");
        ASSERT_TRUE(window);
        // Used twice: "465,267" is the window's size and, with "0,0," in front, the rectangle of
        // the layout that fills it. Values are compared as text, so an added space would count as
        // a difference.
        std::string size = std::to_string(want.w) + "," + std::to_string(want.h);
        EXPECT_EQ(AttrsOf(window), (Attrs{{"size", size}, {"sizebox", "4,4,6,6"}, {"caption", "0,0,0,30"}}));

        std::vector<pugi::xml_node> top;
        for (pugi::xml_node n : window.children())
            top.push_back(n);
        ASSERT_EQ(top.size(), 2u);
        EXPECT_STREQ(top[0].name(), "Font");
        EXPECT_EQ(AttrsOf(top[0]), (Attrs{{"name", "宋体"}, {"size", "12"}, {"default", "true"}}));
        EXPECT_FALSE(top[0].first_child());
        ASSERT_STREQ(top[1].name(), "VerticalLayout");
        EXPECT_EQ(AttrsOf(top[1]), (Attrs{{"name", "VerticalLayoutUI1"},
                                          {"float", "true"},
                                          {"pos", "0,0," + size},
                                          {"width", std::to_string(want.w)},
                                          {"height", std::to_string(want.h)},
                                          {"bkimage", want.background}}));

        std::vector<pugi::xml_node> controls;
        for (pugi::xml_node n : top[1].children())
            controls.push_back(n);
        // An ASSERT, because the loop indexes both lists with the same i and would run past the
        // end of the shorter one.
        ASSERT_EQ(controls.size(), want.controls.size());
        for (size_t i = 0; i < controls.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_STREQ(controls[i].name(), want.controls[i].kind);
            EXPECT_EQ(AttrsOf(controls[i]), want.controls[i].attrs)
                << "got:  " << Dump(AttrsOf(controls[i])) << "\nwant: " << Dump(want.controls[i].attrs);
            EXPECT_FALSE(controls[i].first_child());
        }
    }
}

TEST(SkinLayouts, EveryPictureHasTheSizeOfItsRectangle)
{
    std::map<std::string, std::pair<int, int>> sizes;
    for (const PictureSize& p : kPictures)
        sizes[p.name] = {p.w, p.h};
    // Counts the comparisons so that the test cannot pass by finding nothing. Four stage windows
    // have 7 pictures each (a background and three buttons of two); 8 are added for browsing, 6
    // for download, 2 for unzip, 9 for the question window and 2 for the repair bar: 55.
    int checked = 0;
    for (const char* file : kLayouts) {
        const Member* m = Archive().find(file);
        ASSERT_NE(m, nullptr);
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_buffer(m->data.data(), m->data.size()));
        for (pugi::xpath_node xn : doc.select_nodes("//*[@pos]")) {
            pugi::xml_node n = xn.node();
            int l, t, r, b;
            // pos holds left, top, right and bottom edges, so the size is a difference:
            // "40,10,105,29" is 65 by 19, as listed for 00003.bmp.
            ASSERT_EQ(std::sscanf(n.attribute("pos").value(), "%d,%d,%d,%d", &l, &t, &r, &b), 4);
            for (const char* attr : {"bkimage", "normalimage", "pushedimage", "selectedimage", "foreimage"}) {
                pugi::xml_attribute a = n.attribute(attr);
                if (!a)
                    continue;
                SCOPED_TRACE(std::string(file) + " " + n.attribute("name").value() + " " + attr);
                // Must come before the lookup: operator[] on the map would insert an unknown name
                // with size 0 by 0 and report a size error instead of the unknown picture.
                ASSERT_TRUE(sizes.count(a.value())) << a.value();
                EXPECT_EQ(sizes[a.value()], std::make_pair(r - l, b - t));
                ++checked;
            }
        }
    }
    // The last 2: the check window's repair bar.
    EXPECT_EQ(checked, 4 * 7 + 8 + 6 + 2 + 9 + 2);
}
