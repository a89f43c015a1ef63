#include "ShellLink.h"

#include <windows.h>
#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>

#include "WideText.h"

bool SaveShellLink(const std::string& linkPath, const std::string& targetPath, const std::string& workingDir)
{
    // The installer's main thread has COM already; any other caller gets it for this call.
    HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    bool ok = false;
    IShellLinkW* link = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void**>(&link)))) {
        IPersistFile* file = nullptr;
        if (SUCCEEDED(link->SetWorkingDirectory(WideFromUtf8(workingDir).c_str())) &&
            SUCCEEDED(link->SetPath(WideFromUtf8(targetPath).c_str())) &&
            SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
            ok = SUCCEEDED(file->Save(WideFromUtf8(linkPath).c_str(), FALSE));
            file->Release();
        }
        link->Release();
    }
    // S_FALSE: COM was on already and the call still counts; RPC_E_CHANGED_MODE: it was
    // on in another mode and this call did not count.
    if (SUCCEEDED(init))
        CoUninitialize();
    return ok;
}
