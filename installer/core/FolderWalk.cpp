#include "FolderWalk.h"

using namespace unzip_files;

bool FolderWalk::Components(const std::string& path, std::vector<std::string>& parts) const
{
    parts.clear();
    std::string rest = GenericPath(path);
    if (rest.compare(0, m_base.size(), m_base) == 0)
        rest.erase(0, m_base.size());
    else if (!rest.empty() && (rest[0] == '/' || (rest.size() > 1 && rest[1] == ':')))
        return false;  // another folder's path
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = rest.find('/', start);
        if (end == std::string::npos)
            end = rest.size();
        const std::string part = rest.substr(start, end - start);
        if (part == "..")
            return false;
        if (!part.empty() && part != ".")
            parts.push_back(part);
        start = end + 1;
    }
    return true;
}
