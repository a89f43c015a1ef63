// libFuzzer target for the validator file reader (T.at.validator). Built and
// run by scripts/fuzz.sh.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "ValidatorFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    MirrorValidators validators;
    validators["stale"] = "left from before";
    if (!ParseValidators(text, validators)) {
        FUZZ_CHECK(validators.empty());  // nothing half read
        return 0;
    }
    FUZZ_CHECK(text.rfind("orvane-validators 1\n", 0) == 0 || text == "orvane-validators 1");
    MirrorValidators storable;
    for (const auto& entry : validators) {
        // Keys and values are never empty and never span lines.
        FUZZ_CHECK(!entry.first.empty() && !entry.second.empty());
        FUZZ_CHECK(entry.first.find_first_of("\t\n") == std::string::npos);
        FUZZ_CHECK(entry.second.find('\n') == std::string::npos);
        FUZZ_CHECK(text.find(entry.first + "\t" + entry.second) != std::string::npos);
        if (entry.second.find_first_of("\t\r") == std::string::npos &&
            entry.first.find('\r') == std::string::npos)
            storable.insert(entry);
    }
    // What the writer can store is read back as it was.
    std::string written = ValidatorText(validators);
    MirrorValidators again;
    FUZZ_CHECK(ParseValidators(written, again));
    FUZZ_CHECK(again == storable);
    FUZZ_CHECK(ValidatorText(again) == written);
    return 0;
}
