// libFuzzer target for the resume record reader (T.at.cfg2, its short and
// its long form) and the check that lets a record steer where bytes are
// written. Built and run by scripts/fuzz.sh.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzCheck.h"
#include "ResumeRecord.h"

namespace {

bool SameRecord(const ResumeRecord& a, const ResumeRecord& b)
{
    if (a.Path() != b.Path() || a.Downloaded() != b.Downloaded() || a.TotalSize() != b.TotalSize() ||
        a.Count() != b.Count())
        return false;
    for (size_t i = 0; i < a.Entries().size(); ++i) {
        const ResumeEntry& x = a.Entries()[i];
        const ResumeEntry& y = b.Entries()[i];
        if (x.start != y.start || x.end != y.end || x.url != y.url)
            return false;
    }
    return true;
}

// A sane record's numbers, added without overflow: what it lists as missing
// lies inside the file, and with what it counts as downloaded makes `wanted`.
void CheckSane(const ResumeRecord& record, int64_t wanted)
{
    int64_t total = record.TotalSize();
    FUZZ_CHECK(total >= 0 && record.Downloaded() >= 0);
    __int128 missing = 0;
    int64_t previousEnd = -1;
    for (const ResumeEntry& e : record.Entries()) {
        FUZZ_CHECK(e.start > previousEnd && e.start <= e.end && e.end < total && !e.url.empty());
        previousEnd = e.end;
        missing += static_cast<__int128>(e.end) - e.start + 1;
    }
    FUZZ_CHECK(missing <= total);
    FUZZ_CHECK(static_cast<__int128>(record.Downloaded()) + missing == (wanted < 0 ? total : wanted));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string bytes(reinterpret_cast<const char*>(data), size);
    ResumeRecord record;
    if (!record.Parse(bytes)) {
        FUZZ_CHECK(record.Count() == 0);
        return 0;
    }
    // The long form's mark: "OrvR" and, where the short form has its count, 0xFFFFFFFF.
    const bool longForm = bytes.size() >= 8 && memcmp(bytes.data(), "OrvR\xFF\xFF\xFF\xFF", 8) == 0;
    if (!longForm) {
        // The short form's length is its count's, and its texts fit it again.
        FUZZ_CHECK(bytes.size() == kResumeBlockSize * (static_cast<size_t>(record.Count()) + 1));
        FUZZ_CHECK(record.FitsShortForm());
    }
    // A record read in either form can be stored again; written and read
    // back, it is the same record, byte for byte the second time, in the
    // short form whenever its texts fit it (what older readers take).
    FUZZ_CHECK(record.Fits());
    std::string written = record.Serialize();
    if (record.FitsShortForm())
        FUZZ_CHECK(written.size() == kResumeBlockSize * (static_cast<size_t>(record.Count()) + 1));
    else
        FUZZ_CHECK(written.compare(0, 4, "OrvR") == 0);
    ResumeRecord again;
    FUZZ_CHECK(again.Parse(written) && SameRecord(record, again));
    FUZZ_CHECK(again.Serialize() == written);

    // Sanity for the record's own file, for the size its entries and count
    // make up, and for a ranged download of some other number of bytes.
    // (The engine asks only about sizes it has, never negative ones.)
    int64_t total = record.TotalSize();
    if (total < 0) {
        FUZZ_CHECK(!record.IsSaneFor(record.Path(), total));
        return 0;
    }
    for (int64_t wanted : {int64_t{-1}, total / 2, record.Downloaded()}) {
        if (record.IsSaneFor(record.Path(), total, wanted))
            CheckSane(record, wanted);
    }
    // A record never fits a file of another size.
    FUZZ_CHECK(!record.IsSaneFor(record.Path(), total ^ 1));
    return 0;
}
