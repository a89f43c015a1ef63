/*
 * Turns sizes, times, paths and file contents into text for the installer's windows. The helpers
 * keep no state between calls and report failure by an empty string or by leaving their outputs
 * alone. FileMd5Hex is the one that touches the disk: it reads through unzip_files and feeds
 * Md5Context block by block, so a large archive never has to fit in memory.
 */
#include "SupportUtils.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <new>
#include <vector>

#include "Md5.h"
#include "Paths.h"
#include "UnzipFiles.h"

std::string GetSettingsFilePath()
{
    std::string path = GetModuleFileNameA();
    PathRemoveExtensionA(path);
    return path + ".dat";
}

std::string SizeToText(uint64_t bytes)
{
    char text[64];
    // From 1 GiB up the count is cut to whole MiB first: 1610612736 bytes is 1536 MiB, shown as
    // "1.500GB". Below that the full count is divided: 1536 bytes gives "1.500KB".
    if (bytes >= (1ull << 30))
        std::snprintf(text, sizeof text, "%.3fGB", static_cast<double>(bytes >> 20) / 1024.0);
    else if (bytes >= (1ull << 20))
        std::snprintf(text, sizeof text, "%.3fMB", static_cast<double>(bytes) / 1024.0 / 1024.0);
    else if (bytes >= 1024)
        std::snprintf(text, sizeof text, "%.3fKB", static_cast<double>(bytes) / 1024.0);
    else
        std::snprintf(text, sizeof text, "%dByte", static_cast<int>(bytes));
    return text;
}

std::string FileMd5Hex(const char* path)
{
    if (!path)
        return std::string();
    // Only a regular file of its own is read: a FIFO put at the archive's
    // place would make a plain open wait for a writer for ever.
    uint64_t size = 0;
    const unzip_files::OutputFile file = unzip_files::OpenRegularFile(path, &size);
    if (file == unzip_files::kNoOutputFile)
        return std::string();
    Md5Context ctx;
    Md5Init(ctx);
    std::vector<char> block(64 * 1024);
    int64_t got = 0;
    while ((got = unzip_files::ReadSome(file, block.data(), block.size())) > 0)
        Md5Update(ctx, block.data(), static_cast<size_t>(got));
    unzip_files::CloseFile(file);
    // Checked after the close, so both outcomes release the file. A failed read gives "", not the
    // digest of the part read so far.
    if (got < 0)
        return std::string();
    unsigned char digest[16];
    Md5Final(digest, ctx);
    static const char hex[] = "0123456789abcdef";
    std::string text(32, '0');
    for (int i = 0; i < 16; ++i) {
        // High half first: the byte 0x3A becomes "3a".
        text[2 * i] = hex[digest[i] >> 4];
        text[2 * i + 1] = hex[digest[i] & 0x0F];
    }
    return text;
}

std::string LocalTimeText(const char* format, bool milliseconds)
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // Taken from the same `now` as the seconds, so the two cannot disagree when a second turns
    // over between them.
    const long ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    char text[64];
    // 0 means the result did not fit, and the buffer's contents are then unspecified.
    if (std::strftime(text, sizeof text, format, &local) == 0)
        text[0] = 0;
    if (!milliseconds)
        return text;
    char withMs[80];
    std::snprintf(withMs, sizeof withMs, "%s.%03ld", text, ms);
    return withMs;
}

void SplitPath(const char* path, std::string& directory, std::string& fileName)
{
    if (!path)
        return;
    // Copied first, so path may point into one of the two output strings.
    std::string text = path;
    size_t sep = text.find_last_of("/\\");
    if (sep == std::string::npos) {
        directory.clear();
        fileName = text;
    } else {
        directory = text.substr(0, sep);
        fileName = text.substr(sep + 1);
    }
}
