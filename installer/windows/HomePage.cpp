// The home-page button's action, apart from the window code (the shell
// service has its own names for the show commands).

#include "DeploymentSettings.h"
#include "ShellExecute.h"

void OpenHomePage()
{
    // A failure is not reported.
    ShellExecuteA(nullptr, "open", GetHomePageUrl().c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}
