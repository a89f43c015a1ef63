#include "EngineSettings.h"

EngineSettings& GetEngineSettings()
{
    // Never destroyed: worker threads may read it while the process exits.
    static EngineSettings* settings = new EngineSettings;
    return *settings;
}

const char* const kEngineUserAgent = "Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.1; Trident/4.0)";
