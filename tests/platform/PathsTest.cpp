// The user's folders: "~" as a shell expands it, and the game's default folder.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "Paths.h"

namespace {

// Sets HOME for one test and puts the old value back.
class HomeVariable
{
public:
    // A null value removes HOME for the test. The old value is copied because a later setenv may
    // invalidate the pointer from getenv.
    explicit HomeVariable(const char* value)
    {
        const char* old = std::getenv("HOME");
        m_had = old != nullptr;
        if (old)
            m_old = old;
        if (value)
            setenv("HOME", value, 1);
        else
            unsetenv("HOME");
    }
    ~HomeVariable()
    {
        if (m_had)
            setenv("HOME", m_old.c_str(), 1);
        else
            unsetenv("HOME");
    }

private:
    // Tells an unset HOME from an empty one, so the destructor can restore either state exactly.
    bool m_had = false;
    std::string m_old;
};

// A null name means the user running the test. Without an entry or a folder the result is an empty
// string.
std::string PasswdHome(const char* name)
{
    passwd* entry = name ? getpwnam(name) : getpwuid(getuid());
    return entry && entry->pw_dir ? entry->pw_dir : "";
}

}  // namespace

TEST(UserPaths, TildeIsExpandedAsAShellDoes)
{
    // Read from the password database rather than assumed to be /root, since systems differ.
    const std::string rootHome = PasswdHome("root");
    struct Case {
        const char* home;
        std::string path;
        std::string expanded;
    } cases[] = {
        {"/home/p", "~", "/home/p"},
        {"/home/p", "~/Games/Orvane", "/home/p/Games/Orvane"},
        {"/home/p/", "~/x", "/home/p/x"},
        {"/", "~/x", "/x"},
        {"/home/p", "~root/x", rootHome + "/x"},
        {"/home/p", "~no-such-user-here/x", "~no-such-user-here/x"},
        {"/home/p", "/opt/~/x", "/opt/~/x"},
        {"/home/p", "games/~", "games/~"},
        {"/home/p", "", ""},
        {nullptr, "~/x", PasswdHome(nullptr) + "/x"},  // no HOME: the password database
    };
    for (const Case& c : cases) {
        // Lives for one row: its destructor restores HOME before the next row sets its own. A
        // trailing slash in HOME must not be doubled, so "/" with "~/x" gives "/x".
        HomeVariable home(c.home);
        EXPECT_EQ(ExpandUserPath(c.path), c.expanded)
            << c.path << " with HOME " << (c.home ? c.home : "(unset)");
    }
}

TEST(UserPaths, TheGameHasAFolderOfItsOwn)
{
    HomeVariable home("/home/p");
    EXPECT_EQ(GetDefaultInstallFolder(), "/home/p/Games/Orvane");
}
