// The Windows services of the platform layer on a Windows whose own code page is not
// 936: Chinese folder names pass as UTF-8 through the A functions because the test
// program, like every program of the project, carries the UTF-8 code page manifest.
#include <windows.h>
#include <aclapi.h>
#include <objbase.h>
#include <sddl.h>
#include <objidl.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "AtomicFile.h"
#include "Drives.h"
#include "FileSystem.h"
#include "FreeSpace.h"
#include "Gbk.h"
#include "Paths.h"
#include "Profile.h"
#include "ShellLink.h"
#include "WideText.h"

namespace {

// "游戏目录" (game folder) and "设置.dat" (settings), as UTF-8.
const std::string kChineseFolder = "\xE6\xB8\xB8\xE6\x88\x8F\xE7\x9B\xAE\xE5\xBD\x95";
// The same four characters as UTF-16. The fixture creates the folder through this wide name, so
// the starting state does not depend on the UTF-8 handling under test.
const std::wstring kChineseFolderWide = L"\u6E38\u620F\u76EE\u5F55";
const std::string kChineseFile = "\xE8\xAE\xBE\xE7\xBD\xAE.dat";

// A fresh folder "orvane-<pid>-<n>\游戏目录" under the temporary folder, removed at the end.
class ChineseFolder : public ::testing::Test
{
protected:
    // The process id keeps test programs running at the same time apart, and the static counter
    // keeps apart the tests of one process, which each get a new fixture object.
    void SetUp() override
    {
        wchar_t temp[MAX_PATH + 1];
        ASSERT_GT(GetTempPathW(MAX_PATH + 1, temp), 0u);
        static int counter = 0;
        m_base = std::filesystem::path(temp) /
                 (L"orvane-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(counter++));
        std::filesystem::create_directories(m_base / kChineseFolderWide);
        // Has no trailing backslash, so the tests add "\\" before each name.
        m_dir = Utf8FromWide(m_base.c_str()) + "\\" + kChineseFolder;
    }
    void TearDown() override
    {
        // The overload with an error code does not throw when a file cannot be removed, so a
        // failed cleanup does not fail the test.
        std::error_code ignored;
        std::filesystem::remove_all(m_base, ignored);
    }
    // True when the file exists under its wide name, as Explorer would see it.
    static bool ExistsWide(const std::string& utf8)
    {
        // Asks through the W function, past the code page. If an A function had misread the UTF-8
        // bytes, the file would exist under some other name and this would return false. It works
        // for folders too.
        return GetFileAttributesW(WideFromUtf8(utf8).c_str()) != INVALID_FILE_ATTRIBUTES;
    }

    std::filesystem::path m_base;
    std::string m_dir;  // UTF-8
};

}  // namespace

TEST(CodePage, ProcessUsesUtf8WhileTheSystemDoesNotUse936)
{
    EXPECT_EQ(GetACP(), static_cast<UINT>(CP_UTF8));
    wchar_t systemCodePage[8] = {};
    // The system locale's code page comes back as decimal text, such as "1252", and is independent
    // of the manifest that sets the result of GetACP.
    ASSERT_GT(GetLocaleInfoW(GetSystemDefaultLCID(), LOCALE_IDEFAULTANSICODEPAGE, systemCodePage, 8), 0);
    EXPECT_NE(std::wstring(systemCodePage), L"936") << "run the test under a non-Chinese locale";
}

TEST_F(ChineseFolder, ProfileFunctionsWriteAndReadChinesePathsAndValues)
{
    const std::string file = m_dir + "\\" + kChineseFile;
    const std::string value = m_dir + "\\Orvane";
    ASSERT_TRUE(WritePrivateProfileStringA("UserData", "Dir", value.c_str(), file.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringA("UserData", "Ver", "1", file.c_str()));
    EXPECT_TRUE(ExistsWide(file));

    char text[256];
    // The count returned leaves out the terminating zero and is in bytes here, so a Chinese
    // character counts as three and the sum equals value.size().
    EXPECT_EQ(GetPrivateProfileStringA("UserData", "Dir", "", text, sizeof text, file.c_str()), value.size());
    EXPECT_EQ(std::string(text), value);
    // Section and key were written as "UserData" and "Ver"; the lookup ignores case. The default
    // "0" differs from the stored "1", so a miss would show.
    GetPrivateProfileStringA("userdata", "VER", "0", text, sizeof text, file.c_str());
    EXPECT_STREQ(text, "1");
    GetPrivateProfileStringA("UserData", "Missing", "D:\\Download", text, sizeof text, file.c_str());
    EXPECT_STREQ(text, "D:\\Download");
}

TEST_F(ChineseFolder, AtomicWriteReplacesAFileAndLeavesNothingElse)
{
    const std::string file = m_dir + "\\" + kChineseFile;
    ASSERT_TRUE(WriteFileAtomically(file, "old"));
    ASSERT_TRUE(WriteFileAtomically(file, "new contents"));
    // "new contents" has 12 bytes. Appending to "old" would have given 15.
    EXPECT_EQ(std::filesystem::file_size(WideFromUtf8(file)), 12u);
    int entries = 0;
    // Counts what is in the folder: a temporary file left beside the target would make it 2.
    for (const auto& entry : std::filesystem::directory_iterator(m_base / kChineseFolderWide)) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 1);
    // A missing parent folder is a failure; it is not created.
    EXPECT_FALSE(WriteFileAtomically(m_dir + "\\missing\\x.dat", "x"));
}

TEST_F(ChineseFolder, GbkReplyTextNamesTheSameFolder)
{
    // The package service answers in GBK; its text becomes UTF-8 and then a path.
    const std::string fromReply = GbkToUtf8("\xD3\xCE\xCF\xB7\xC4\xBF\xC2\xBC");
    // Eight GBK bytes, two per character, become twelve UTF-8 bytes, three per character. The last
    // check of this test goes the other way and must give the same eight bytes.
    EXPECT_EQ(fromReply, kChineseFolder);
    EXPECT_TRUE(ExistsWide(Utf8FromWide(m_base.c_str()) + "\\" + fromReply));
    EXPECT_EQ(Utf8ToGbk(kChineseFolder), "\xD3\xCE\xCF\xB7\xC4\xBF\xC2\xBC");
}

// The link is read back through the shell's own link object, as Explorer reads it.
TEST_F(ChineseFolder, ShellLinkPointsAtTheProgramAndItsFolder)
{
    const std::string program = m_dir + "\\StartOrvane.exe";
    // Two bytes are enough, as the program is never run; the file only gives the link an existing
    // target.
    ASSERT_TRUE(WriteFileAtomically(program, "MZ"));
    const std::string linkPath = m_dir + "\\Orvane.lnk";
    ASSERT_TRUE(SaveShellLink(linkPath, program, m_dir));
    ASSERT_TRUE(ExistsWide(linkPath));

    // COM is set up for this thread only after SaveShellLink has returned, for the reading half of
    // the test. A successful call, even one that finds COM already initialised, has to be matched
    // by CoUninitialize.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    IShellLinkW* link = nullptr;
    ASSERT_TRUE(SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                           reinterpret_cast<void**>(&link))));
    // Loading from disk belongs to another interface of the same object. QueryInterface adds a
    // reference of its own, so both pointers need a Release.
    IPersistFile* file = nullptr;
    ASSERT_TRUE(SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))));
    EXPECT_TRUE(SUCCEEDED(file->Load(WideFromUtf8(linkPath).c_str(), STGM_READ)));
    wchar_t target[MAX_PATH] = {};
    wchar_t workingDir[MAX_PATH] = {};
    EXPECT_TRUE(SUCCEEDED(link->GetPath(target, MAX_PATH, nullptr, 0)));
    EXPECT_TRUE(SUCCEEDED(link->GetWorkingDirectory(workingDir, MAX_PATH)));
    EXPECT_EQ(Utf8FromWide(target), program);
    EXPECT_EQ(Utf8FromWide(workingDir), m_dir);
    // Both references go before CoUninitialize, after which the object may no longer be used.
    file->Release();
    link->Release();
    CoUninitialize();
}

TEST_F(ChineseFolder, ShellLinkIntoAMissingFolderFailsWithoutAFile)
{
    EXPECT_FALSE(SaveShellLink(m_dir + "\\missing\\Orvane.lnk", m_dir + "\\StartOrvane.exe", m_dir));
}

TEST_F(ChineseFolder, DrivesOfAChinesePath)
{
    // PathStripToRootA shortens its argument in place, so it works on a copy and m_dir stays whole
    // for the calls below.
    std::string root = m_dir;
    ASSERT_TRUE(PathStripToRootA(root));
    // Letter, colon and backslash, as in "C:\".
    EXPECT_EQ(root.size(), 3u);
    EXPECT_EQ(root.substr(1), ":\\");
    EXPECT_EQ(GetDriveTypeA(root.c_str()), static_cast<UINT>(DRIVE_FIXED));

    uint64_t available = 0, total = 0, free = 0, user = 0;
    ASSERT_TRUE(GetDiskFreeSpaceExA(m_dir.c_str(), &available, &total, &free));
    EXPECT_GT(total, 0u);
    // The first figure is what this user may still take, which a quota can make smaller than the
    // volume's free space; it cannot exceed the total.
    EXPECT_LE(available, total);
    ASSERT_TRUE(GetUserFreeBytes(m_dir.c_str(), &user));
    EXPECT_GT(user, 0u);
    EXPECT_FALSE(GetUserFreeBytes((m_dir + "\\missing").c_str(), &user));
}

TEST(Drives, RootsOfPathForms)
{
    struct Case {
        const char* path;
        bool found;
        const char* root;
    };
    // A drive root always ends in a backslash, even when the path used "/", and keeps the case of
    // its letter: "d:/Games/Orvane" becomes "d:\". A share root has no trailing backslash. Where
    // no root is found the text stays as it was.
    const Case cases[] = {
        {"D:\\Games\\Orvane", true, "D:\\"},
        {"d:/Games/Orvane", true, "d:\\"},
        {"\\\\server\\share\\Games", true, "\\\\server\\share"},
        {"Games\\Orvane", false, "Games\\Orvane"},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        std::string path = c.path;
        EXPECT_EQ(PathStripToRootA(path), c.found) << c.path;
        EXPECT_EQ(path, c.root) << c.path;
    }
    EXPECT_EQ(GetDriveTypeA("C:\\no such folder\\"), static_cast<UINT>(DRIVE_NO_ROOT_DIR));
}

TEST(Paths, ProgramPathAndUserFolders)
{
    std::string program = GetModuleFileNameA();
    ASSERT_GT(program.size(), 4u);
    EXPECT_EQ(program.substr(program.size() - 4), ".exe");
    std::string settings = program;
    PathRemoveExtensionA(settings);
    // Adding the extension back must give the full path again, so exactly ".exe" was cut and
    // nothing else.
    EXPECT_EQ(settings + ".exe", program);

    struct Case {
        const char* in;
        const char* out;
    };
    // Only the last extension goes, so "Setup.x.exe" keeps ".x". A dot in a folder name, as in
    // "Tools.d", is no extension, whether the separator after it is "\" or "/".
    const Case cases[] = {
        {"C:\\Tools\\Setup.exe", "C:\\Tools\\Setup"},
        {"C:\\Tools.d\\Setup", "C:\\Tools.d\\Setup"},
        {"C:/Tools.d/Setup.x.exe", "C:/Tools.d/Setup.x"},
    };
    for (const Case& c : cases) {
        std::string path = c.in;
        PathRemoveExtensionA(path);
        EXPECT_EQ(path, c.out) << c.in;
    }

    // Each of these folders must be a path with a root; a relative or empty answer would fail
    // here.
    for (const std::string& folder : {GetDesktopFolder(), GetDownloadFolder(), GetDefaultInstallFolder()}) {
        std::string root = folder;
        EXPECT_TRUE(PathStripToRootA(root)) << folder;
    }
    const std::string home = ExpandUserPath("~");
    // The tilde stands for the home folder only alone or directly before a separator. "~other" and
    // a tilde later in the path remain ordinary text.
    EXPECT_NE(home, "~");
    EXPECT_EQ(ExpandUserPath("~\\Games"), home + "\\Games");
    EXPECT_EQ(ExpandUserPath("~other\\Games"), "~other\\Games");
    EXPECT_EQ(ExpandUserPath("C:\\~"), "C:\\~");
}

TEST(Paths, FullPathsNameADriveAndASeparatorOrAShare)
{
    // "C:Games" depends on the current folder of drive C: and "\Games" on the current drive, so
    // neither is full. Three leading backslashes leave the server name empty, so that is no share
    // either.
    const struct {
        const char* path;
        bool full;
    } cases[] = {
        {"C:\\Games", true}, {"d:/Games", true}, {"\\\\server\\share\\x", true},
        {"C:\\", true},      {"C:Games", false}, {"Games\\x", false},
        {"\\Games", false},  {"~/Games", false}, {"", false},
        {"\\\\\\x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsFullPath(c.path), c.full) << c.path;
}

TEST_F(ChineseFolder, WritableFolderIsAnExistingFolderThatTakesAFile)
{
    EXPECT_TRUE(IsWritableFolder(m_dir));
    // The check must clean up after itself, or it would leave a file in a folder the user merely
    // considered.
    EXPECT_TRUE(std::filesystem::is_empty(m_base / kChineseFolderWide)) << "the probe file is gone";
    const std::string file = m_dir + "\\" + kChineseFile;
    ASSERT_TRUE(WritePrivateProfileStringA("UserData", "Dir", "x", file.c_str()));
    EXPECT_FALSE(IsWritableFolder(file));
    EXPECT_FALSE(IsWritableFolder(m_dir + "\\missing"));
}

// The offered install folder follows what Windows says of drive D:, asked for
// real (GetDriveType under Wine). tests/support/wine-drives.sh maps D: into a
// private prefix: a folder Wine reports as a fixed disk, the same folder
// reported as a CD-ROM drive, or no D: at all.
TEST(Paths, DefaultInstallFolderIsOnDOnlyWhenDIsAFixedDisk)
{
    // Unset and empty both mean an ordinary run, where nothing is known about D:, so the test is
    // skipped.
    const char* driveD = getenv("ORVANE_TEST_DRIVE_D");
    if (!driveD || !*driveD)
        GTEST_SKIP() << "needs a D: drive of a known kind: runs as wine_drive_d_* through "
                        "tests/support/wine-drives.sh";
    const std::string kind = driveD;
    // First makes sure that the drive really is of the announced kind; otherwise the last check
    // could pass or fail for the wrong reason. A value other than "fixed" or "cdrom" means that no
    // D: may exist.
    const UINT type = GetDriveTypeA("D:\\");
    if (kind == "fixed")
        ASSERT_EQ(type, UINT(DRIVE_FIXED));
    else if (kind == "cdrom")
        ASSERT_EQ(type, UINT(DRIVE_CDROM));
    else
        ASSERT_EQ(type, UINT(DRIVE_NO_ROOT_DIR));

    wchar_t* profile = nullptr;
    // The shell allocates the string; the caller frees it with CoTaskMemFree once it has been
    // copied into inProfile.
    ASSERT_TRUE(SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &profile)));
    const std::string inProfile = Utf8FromWide(profile) + "\\Games\\Orvane";
    CoTaskMemFree(profile);
    // Both the CD-ROM drive and the missing drive must lead to the folder in the user's profile.
    EXPECT_EQ(GetDefaultInstallFolder(), kind == "fixed" ? std::string("D:\\Games\\Orvane") : inProfile);
}

namespace {

// The folder's DACL as SDDL text ("D:P(A;OICI;FA;;;S-1-5-...)..."), "" when it cannot be read.
std::wstring DaclOf(const std::wstring& path)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PACL dacl = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
        return std::wstring();
    wchar_t* text = nullptr;
    std::wstring sddl;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                             DACL_SECURITY_INFORMATION, &text, nullptr)) {
        sddl = text;
        LocalFree(text);
    }
    LocalFree(descriptor);
    return sddl;
}

}  // namespace

// An install folder made under a drive's root (outside the profile) takes no
// rights from the root: only the user, SYSTEM and the Administrators may
// write, and what is made inside inherits that. One made inside the profile
// keeps the profile's own rights.
TEST(InstallFolder, MadeOutsideTheProfileOnlyTheUserMayWrite)
{
    const std::wstring top = L"C:\\orvane-acl-" + std::to_wstring(GetCurrentProcessId());
    const std::string folder = Utf8FromWide(top.c_str()) + "\\Games\\" + kChineseFolder;
    ASSERT_TRUE(MakeInstallFolder(folder));
    const std::wstring made = DaclOf(WideFromUtf8(folder));
    const std::wstring above = DaclOf(top);
    std::error_code ignored;
    std::filesystem::remove_all(top, ignored);
    ASSERT_FALSE(made.empty()) << "the system keeps no rights for folders here";
    // Wine keeps a folder's rights only as Unix mode bits and reads back a
    // list made from them, never the one the folder was made with.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll && GetProcAddress(ntdll, "wine_get_version"))
        GTEST_SKIP() << "Wine stores no access lists (read back: " << Utf8FromWide(made.c_str()) << ")";
    EXPECT_EQ(made.compare(0, 3, L"D:P"), 0) << Utf8FromWide(made.c_str());
    EXPECT_NE(made.find(L"FA;;;SY)"), std::wstring::npos) << Utf8FromWide(made.c_str());
    EXPECT_NE(made.find(L"FA;;;BA)"), std::wstring::npos) << Utf8FromWide(made.c_str());
    // Nobody but those three holds full control; every user only reads and runs.
    size_t full = 0;
    for (size_t at = made.find(L";FA;"); at != std::wstring::npos; at = made.find(L";FA;", at + 1))
        ++full;
    EXPECT_EQ(full, 3u) << Utf8FromWide(made.c_str());
    EXPECT_EQ(made.find(L";;;WD)"), std::wstring::npos) << Utf8FromWide(made.c_str());
    EXPECT_EQ(made.find(L";;;AU)"), std::wstring::npos) << Utf8FromWide(made.c_str());
    EXPECT_EQ(above.compare(0, 3, L"D:P"), 0) << "every folder it made: " << Utf8FromWide(above.c_str());

    wchar_t temp[MAX_PATH + 1];
    ASSERT_GT(GetTempPathW(MAX_PATH + 1, temp), 0u);
    const std::wstring inside = std::wstring(temp) + L"orvane-acl-" + std::to_wstring(GetCurrentProcessId());
    ASSERT_TRUE(MakeInstallFolder(Utf8FromWide(inside.c_str())));
    const std::wstring kept = DaclOf(inside);
    std::filesystem::remove_all(inside, ignored);
    EXPECT_NE(kept.compare(0, 3, L"D:P"), 0) << Utf8FromWide(kept.c_str());
}
