#include "EngineSettings.h"

EngineSettings& GetEngineSettings()
{
    static EngineSettings settings;
    return settings;
}

const char* const kEngineUserAgent = "Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.1; Trident/4.0)";
