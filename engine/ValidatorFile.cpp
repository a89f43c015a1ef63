#include "ValidatorFile.h"

#include <sstream>

#include "ResumeRecord.h"

namespace {

constexpr char kFirstLine[] = "orvane-validators 1";
constexpr size_t kFileLimit = 1 << 20;

// An empty half would make a line that LoadValidators rejects, and the other mirrors' entries
// would be lost with it.
bool Storable(const std::string& text)
{
    return !text.empty() && text.find_first_of("\t\r\n") == std::string::npos;
}

}  // namespace

std::string ValidatorText(const MirrorValidators& validators)
{
    std::string text = std::string(kFirstLine) + "\n";
    for (const auto& entry : validators)
        if (Storable(entry.first) && Storable(entry.second))
            text += entry.first + "\t" + entry.second + "\n";
    return text;
}

bool StoreValidators(const std::string& path, const MirrorValidators& validators)
{
    return ReplaceFileAtomically(path, ValidatorText(validators));
}

bool LoadValidators(const std::string& path, MirrorValidators& validators)
{
    validators.clear();
    std::string text;
    return ReadSmallFile(path, kFileLimit, text) && ParseValidators(text, validators);
}

bool ParseValidators(const std::string& text, MirrorValidators& validators)
{
    validators.clear();
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != kFirstLine)
        return false;
    MirrorValidators loaded;
    while (std::getline(in, line)) {
        size_t tab = line.find('\t');
        if (tab == std::string::npos || tab == 0 || tab + 1 == line.size())
            return false;
        loaded[line.substr(0, tab)] = line.substr(tab + 1);
    }
    validators = std::move(loaded);
    return true;
}
