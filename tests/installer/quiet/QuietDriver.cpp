// The installer's quiet road as the program runs it, with the package service
// a test names: ORVANE_TEST_PACKAGE_HOST (host:port), the publisher key it
// trusts (ORVANE_TEST_PUBLISHER_KEY, minisign's text), whether unsigned
// packages are refused (ORVANE_TEST_REQUIRE_SIGNED, 0 or 1) and, to decide
// whether standard output counts as a terminal, ORVANE_TEST_TERMINAL (0 or 1).
#include <cstdlib>
#include <string>
#include <vector>

#include "DeploymentSettings.h"
#include "PackageInfo.h"
#include "PackageInfoQuery.h"
#include "QuietInstall.h"

int main(int argc, char** argv)
{
    if (const char* host = std::getenv("ORVANE_TEST_PACKAGE_HOST"))
        SetPackageInfoHost(host);
    if (const char* key = std::getenv("ORVANE_TEST_PUBLISHER_KEY"))
        SetPublisherKey(key);
    if (const char* require = std::getenv("ORVANE_TEST_REQUIRE_SIGNED"))
        SetRequireSignedPackages(std::atoi(require) != 0);
    if (const char* terminal = std::getenv("ORVANE_TEST_TERMINAL"))
        SetQuietOutputIsTerminal(std::atoi(terminal));
    SetPackageInfoConnectTimeoutMs(10000);
    return StartFromCommandLine(ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc)));
}
