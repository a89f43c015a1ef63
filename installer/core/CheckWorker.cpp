#include "CheckWorker.h"

#include <thread>

#include "PackageTrust.h"
#include "PlayerText.h"
#include "SupportUtils.h"

bool DigestMatches(const std::string& computed, const std::string& expected)
{
    if (computed.empty() || computed.size() != expected.size())
        return false;
    // Services write the digest in either case; "9E10" and "9e10" are one digest.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (size_t i = 0; i < computed.size(); ++i)
        if (lower(computed[i]) != lower(expected[i]))
            return false;
    return true;
}

void CheckWorker(std::shared_ptr<const CheckState> state)
{
    if (!state)
        return;
    bool match = false;
    if (state->manifest)
        match = state->piecesVerified || ArchiveMatchesManifest(state->archivePath, *state->manifest);
    else
        match = DigestMatches(FileMd5Hex(state->archivePath.c_str()), state->expectedDigest);
    if (state->post)
        state->post(match ? 1 : 0);
}

void StartCheckThread(std::shared_ptr<const CheckState> state)
{
    std::thread(CheckWorker, std::move(state)).detach();
}

const char* CheckWaitingText(int phase, bool withManifest)
{
    // Made once, so that the texts live as long as the program.
    static const std::string kTexts[] = {
        PlayerText(TextId::CheckingMd5, {"."}),
        PlayerText(TextId::CheckingMd5, {".."}),
        PlayerText(TextId::CheckingMd5, {"..."}),
    };
    static const std::string kSignedTexts[] = {
        PlayerText(TextId::CheckingArchive, {"."}),
        PlayerText(TextId::CheckingArchive, {".."}),
        PlayerText(TextId::CheckingArchive, {"..."}),
    };
    // Through a pointer: GCC 12's UBSan build indexes `(c ? a : b)[i]` as if
    // i were 0 (the sanitizer stage then showed one text for every phase).
    const std::string* texts = withManifest ? kSignedTexts : kTexts;
    return texts[((phase % 3) + 3) % 3].c_str();
}
