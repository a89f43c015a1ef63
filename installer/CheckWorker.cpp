#include "CheckWorker.h"

#include <thread>

#include "SupportUtils.h"

bool DigestMatches(const std::string& computed, const std::string& expected)
{
    return !computed.empty() && computed == expected;
}

void CheckWorker(std::shared_ptr<const CheckState> state)
{
    if (!state)
        return;
    std::string digest = FileMd5Hex(state->archivePath.c_str());
    if (state->post)
        state->post(DigestMatches(digest, state->expectedDigest) ? 1 : 0);
}

void StartCheckThread(std::shared_ptr<const CheckState> state)
{
    std::thread(CheckWorker, std::move(state)).detach();
}

const char* CheckWaitingText(int phase)
{
    static const char* const kTexts[] = {
        "正在校验MD5文件，请稍候.",
        "正在校验MD5文件，请稍候..",
        "正在校验MD5文件，请稍候...",
    };
    return kTexts[((phase % 3) + 3) % 3];
}
