/*
 * Chooses the download kind for a request and plans the getters of an unchecked whole-file
 * download. A fresh start pairs planned ranges with mirrors by position; a resume keeps one getter
 * per leftover entry and reassigns only those whose mirror is gone or unusable.
 */
#include "DownloadKind.h"

#include "ByteRangesKind.h"
#include "PieceCheckedKind.h"

std::vector<GetterPlan> CWholeFileKind::FreshPlan(int64_t fileSize, const std::vector<int>& mirrors) const
{
    std::vector<GetterPlan> plan;
    auto ranges = PlanRanges(fileSize, static_cast<int>(mirrors.size()));
    // Range i takes mirrors[i], so the plan must not hold more ranges than mirrors.
    for (size_t i = 0; i < ranges.size(); ++i)
        plan.push_back(GetterPlan{ranges[i].first, ranges[i].second, mirrors[i], ByteRanges()});
    return plan;
}

std::vector<GetterPlan> CWholeFileKind::ResumePlan(const std::vector<ResumeEntry>& left,
                                                   const std::vector<int>& recorded,
                                                   const std::vector<MirrorView>& views,
                                                   const std::vector<MirrorRecord>&)
{
    std::vector<GetterPlan> plan;
    int next = 0;
    for (size_t i = 0; i < left.size(); ++i) {
        int mirror = recorded[i];
        if (mirror < 0 || !views[mirror].usable) {
            for (size_t k = 0; k < views.size(); ++k) {
                // With mirrors 0 and 2 of three usable, successive orphaned entries get 0, 2, then
                // 0 again (next is 3, wrapped by the modulo). If none is usable, the entry keeps
                // its recorded value, possibly -1.
                int candidate = static_cast<int>((next + k) % views.size());
                if (views[candidate].usable) {
                    mirror = candidate;
                    next = candidate + 1;
                    break;
                }
            }
        }
        plan.push_back(GetterPlan{static_cast<uint64_t>(left[i].start), static_cast<uint64_t>(left[i].end),
                                  mirror, ByteRanges()});
    }
    return plan;
}

std::unique_ptr<CDownloadKind> MakeDownloadKind(const DownloadRequest& request)
{
    // Tested first, so ranges win when piece hashes are also given.
    if (!request.ranges.empty())
        return std::make_unique<CByteRangesKind>(request);
    if (!request.pieces.Empty())
        return std::make_unique<CPieceCheckedKind>(request.pieces);
    return std::make_unique<CWholeFileKind>();
}
