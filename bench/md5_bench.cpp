// Prints FileMd5Hex of a file and the seconds it took, for bench/md5.sh.
#include <chrono>
#include <cstdio>

#include "SupportUtils.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: md5_bench FILE\n");
        return 2;
    }
    auto start = std::chrono::steady_clock::now();
    std::string digest = FileMd5Hex(argv[1]);
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%s %.6f\n", digest.c_str(), took.count());
    return digest.empty() ? 1 : 0;
}
