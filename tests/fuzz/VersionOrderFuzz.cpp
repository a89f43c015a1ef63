// libFuzzer target for the order of versions (a manifest's version, compared
// with an installation's to tell an update from a downgrade): three versions,
// one per line; what can be placed is ordered totally (antisymmetric,
// transitive, equal versions compare alike), what cannot is ordered against
// nothing. Built and run by scripts/fuzz.sh.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "Manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string v[3];
    size_t start = 0;
    for (int i = 0; i < 3 && start <= text.size(); ++i) {
        const size_t end = std::min(text.find('\n', start), text.size());
        v[i] = text.substr(start, end - start);
        start = end + 1;
    }
    int order[3][3];
    bool placed[3];
    for (int i = 0; i < 3; ++i)
        placed[i] = VersionProblem(v[i]).empty();
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            bool ordered = false;
            order[i][j] = CompareVersions(v[i], v[j], &ordered);
            FUZZ_CHECK(ordered == (placed[i] && placed[j]));
            FUZZ_CHECK(order[i][j] >= -1 && order[i][j] <= 1);
            if (!ordered)
                FUZZ_CHECK(order[i][j] == (v[i] == v[j] ? 0 : -1));
        }
    for (int i = 0; i < 3; ++i) {
        if (!placed[i])
            continue;
        FUZZ_CHECK(order[i][i] == 0);
        for (int j = 0; j < 3; ++j) {
            if (!placed[j])
                continue;
            FUZZ_CHECK(order[i][j] == -order[j][i]);
            for (int k = 0; k < 3; ++k) {
                if (!placed[k])
                    continue;
                if (order[i][j] <= 0 && order[j][k] <= 0)
                    FUZZ_CHECK(order[i][k] <= 0);
                if (order[i][j] == 0)
                    FUZZ_CHECK(order[i][k] == order[j][k]);
            }
        }
    }
    return 0;
}
