/*
 * Creates folders and tests paths through the wide-character Windows calls, converting each UTF-8
 * path first. MakeInstallFolder first decides on access rights, using the user's SID and profile
 * folder, then creates the missing folders from the top down and finally asks the system whether
 * the folder is there. MakeOneFolder is the single step that MakeDirs repeats, and it uses
 * inherited rights.
 */
#include <windows.h>

#include <sddl.h>
#include <shlobj.h>

#include <memory>

#include "FileSystem.h"
#include "WideText.h"

void MakeOneFolder(const std::string& path)
{
    std::wstring wide = WideFromUtf8(path);
    if (!wide.empty())
        CreateDirectoryW(wide.c_str(), nullptr);
}

namespace {

// Lets a unique_ptr own the security descriptor, which the conversion function allocates for
// release with LocalFree.
struct LocalFreer {
    void operator()(void* p) const { LocalFree(p); }
};

// The signed-in user's SID as text ("S-1-5-21-..."), or "" when the token
// cannot be read.
std::wstring UserSid()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return std::wstring();
    DWORD size = 0;
    // The first call has no buffer and serves only to learn the size needed; the second fills the
    // buffer.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[size ? size : 1]);
    std::wstring text;
    if (size && GetTokenInformation(token, TokenUser, buffer.get(), size, &size)) {
        wchar_t* sid = nullptr;
        // The SID lies inside the buffer, so it is turned into text while the buffer is still
        // alive.
        if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid, &sid)) {
            text = sid;
            LocalFree(sid);
        }
    }
    CloseHandle(token);
    return text;
}

bool IsWithin(const std::wstring& path, const std::wstring& folder)
{
    // An empty folder holds nothing, so when the profile folder cannot be found every path counts
    // as outside it.
    if (folder.empty() || path.size() < folder.size())
        return false;
    if (CompareStringOrdinal(path.c_str(), static_cast<int>(folder.size()), folder.c_str(),
                             static_cast<int>(folder.size()), TRUE) != CSTR_EQUAL)
        return false;
    // The match must end at a component boundary: "C:\Users\me" holds "C:\Users\me\Games" but not
    // "C:\Users\method". The last case covers a folder that already ends in a backslash.
    return path.size() == folder.size() || path[folder.size()] == L'\\' || path[folder.size()] == L'/' ||
           folder.back() == L'\\';
}

std::wstring ProfileFolder()
{
    wchar_t* profile = nullptr;
    std::wstring text;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &profile)))
        text = profile;
    // Runs after a failure too, since the shell asks for the pointer to be freed either way; null
    // is allowed.
    CoTaskMemFree(profile);
    return text;
}

}  // namespace

bool MakeInstallFolder(const std::string& path)
{
    const std::wstring wide = WideFromUtf8(path);
    if (wide.empty())
        return false;
    // Protected (no rights inherited from above): full control for the user,
    // SYSTEM and the Administrators, read and run for every user; inherited
    // by every file and folder made inside.
    std::unique_ptr<void, LocalFreer> descriptor;
    const std::wstring user = UserSid();
    // Inside the profile, or without a SID to name, the descriptor stays null and new folders
    // inherit their parent's rights.
    if (!user.empty() && !IsWithin(wide, ProfileFolder())) {
        const std::wstring sddl =
            L"D:P(A;OICI;FA;;;" + user + L")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";
        PSECURITY_DESCRIPTOR made = nullptr;
        if (ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &made,
                                                                 nullptr))
            descriptor.reset(made);
    }
    // This borrows the descriptor, which must live until the loop ends.
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor.get(), FALSE};
    // Every prefix that ends before a separator, then the folder itself; the
    // root of a drive or share exists.
    for (size_t i = 1; i <= wide.size(); ++i) {
        // "D:\Games\Orvane" stops at i = 2, 8 and 15, giving "D:", "D:\Games" and the whole path,
        // so each parent is made before its child.
        if (i < wide.size() && wide[i] != L'\\' && wide[i] != L'/')
            continue;
        const std::wstring prefix = wide.substr(0, i);
        if (prefix.size() <= 3 && prefix.size() >= 2 && prefix[1] == L':')
            continue;  // "D:" or "D:\"
        if (GetFileAttributesW(prefix.c_str()) != INVALID_FILE_ATTRIBUTES)
            continue;
        // Failures are not examined here; the attributes read after the loop decide the result.
        CreateDirectoryW(prefix.c_str(), descriptor ? &attributes : nullptr);
    }
    const DWORD attributesNow = GetFileAttributesW(wide.c_str());
    // A plain file of that name exists but lacks the directory bit, so it gives false.
    return attributesNow != INVALID_FILE_ATTRIBUTES && (attributesNow & FILE_ATTRIBUTE_DIRECTORY);
}

bool FileExists(const std::string& path)
{
    std::wstring wide = WideFromUtf8(path);
    return !wide.empty() && GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
}
