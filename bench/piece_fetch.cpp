// The engine with and without piece checks, for bench/pieces.sh: one download
// with the engine's defaults, as orvane-fetch runs it, and nothing else in the
// process, so that its CPU time is the engine's.
//
//   piece_fetch [--pieces HASHFILE] -o OUT URL...
//
// HASHFILE: a first line "<piece length> <file size>", then one SHA-256 in hex a
// line, one for each piece in file order. Exit status 0 only after Completed.
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "DownloadEngine.h"

namespace {

int g_status = 0;  // the final report's status, set on the task's thread
std::string g_text;

void OnProgress(const DownloadProgress* p)
{
    if (p->status == Completed || p->status == Stopped || p->status == Failed) {
        __atomic_store_n(&g_status, p->status, __ATOMIC_RELEASE);
        if (!p->text.empty())
            fprintf(stderr, "piece_fetch: %s\n", p->text.c_str());
    }
}

bool ReadHashes(const char* path, PieceHashes& pieces, int64_t& size)
{
    std::ifstream in(path);
    unsigned long long length = 0;
    long long total = -1;
    if (!(in >> length >> total) || length == 0 || total < 0)
        return false;
    pieces.length = length;
    size = total;
    std::string hex;
    while (in >> hex) {
        if (hex.size() != 64)
            return false;
        std::array<unsigned char, 32> digest{};
        for (size_t i = 0; i < 32; ++i)
            digest[i] = static_cast<unsigned char>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
        pieces.sha256.push_back(digest);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    DownloadRequest request;
    request.callback = &OnProgress;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--pieces") && i + 1 < argc) {
            if (!ReadHashes(argv[++i], request.pieces, request.expectedSize)) {
                fprintf(stderr, "piece_fetch: cannot read %s\n", argv[i]);
                return 2;
            }
        } else if (!strcmp(argv[i], "-o") && i + 1 < argc) {
            request.targetPath = argv[++i];
        } else {
            request.urls.push_back(argv[i]);
        }
    }
    if (request.targetPath.empty() || request.urls.empty()) {
        fprintf(stderr, "usage: piece_fetch [--pieces HASHFILE] -o OUT URL...\n");
        return 2;
    }
    if (StartDownloadTask(request) != 0)
        return 1;
    while (__atomic_load_n(&g_status, __ATOMIC_ACQUIRE) == 0 || GetRegisteredTaskCount() != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return g_status == Completed ? 0 : 1;
}
