// Packs the skin's layouts and pictures into one ZIP archive at build time.
//
//   orvane_skin_zip OUTPUT.zip FILE... [--folder NAME FILE...]
//
// Every FILE becomes a member at the archive root under its base name (after
// "--folder NAME": in the folder NAME, "en/00009.bmp"), deflated at the best
// level, with a fixed date (so the archive depends only on the files'
// contents) and no archive comment.
#include <zip.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

static bool ReadWholeFile(const char* path, std::vector<unsigned char>& data)
{
    FILE* f = std::fopen(path, "rb");
    if (!f)
        return false;
    data.clear();
    unsigned char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        data.insert(data.end(), buf, buf + n);
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

static std::string BaseName(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OUTPUT.zip FILE...\n", argv[0]);
        return 2;
    }
    std::string tmp = std::string(argv[1]) + ".tmp";
    zipFile zf = zipOpen64(tmp.c_str(), APPEND_STATUS_CREATE);
    if (!zf) {
        std::fprintf(stderr, "cannot create %s\n", tmp.c_str());
        return 1;
    }
    bool ok = true;
    std::vector<unsigned char> data;
    std::string folder;
    for (int i = 2; i < argc && ok; ++i) {
        if (std::strcmp(argv[i], "--folder") == 0 && i + 1 < argc) {
            folder = std::string(argv[++i]) + "/";
            continue;
        }
        if (!ReadWholeFile(argv[i], data)) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            ok = false;
            break;
        }
        zip_fileinfo info;
        std::memset(&info, 0, sizeof info);
        info.tmz_date.tm_year = 2019;
        info.tmz_date.tm_mon = 0;  // January
        info.tmz_date.tm_mday = 1;
        std::string name = folder + BaseName(argv[i]);
        ok = zipOpenNewFileInZip64(zf, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                   Z_BEST_COMPRESSION, 0) == ZIP_OK &&
             (data.empty() ||
              zipWriteInFileInZip(zf, data.data(), static_cast<unsigned>(data.size())) == ZIP_OK) &&
             zipCloseFileInZip(zf) == ZIP_OK;
        if (!ok)
            std::fprintf(stderr, "cannot add %s\n", argv[i]);
    }
    if (zipClose(zf, nullptr) != ZIP_OK)
        ok = false;
    if (!ok || std::rename(tmp.c_str(), argv[1]) != 0) {
        std::remove(tmp.c_str());
        return 1;
    }
    return 0;
}
