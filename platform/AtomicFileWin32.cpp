/*
 * Writes the data to a newly created temporary file beside the target, flushes and closes it, then
 * moves it over the target.
 */
#include "AtomicFile.h"

#include <windows.h>

#include <atomic>

#include "WideText.h"

bool WriteFileAtomically(const std::string& path, const std::string& data, mode_t)
{
    // Windows files carry no Unix permission bits: the new file takes the
    // folder's inherited access rights, as every file the user makes there.
    size_t slash = path.find_last_of("/\\");
    std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // Shared by all calls in the process and atomic, so concurrent calls get different names; the
    // process id keeps other processes apart.
    static std::atomic<unsigned> counter{0};
    std::wstring target = WideFromUtf8(path);
    std::wstring temp;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
        temp = WideFromUtf8(dir + "." + name + "." + std::to_string(GetCurrentProcessId()) + "-" +
                            std::to_string(counter++) + ".tmp");
        file =
            CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        // A name already taken leads to the next counter value; any other error ends the attempt
        // at once.
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            return false;
    }
    if (file == INVALID_HANDLE_VALUE)
        return false;
    bool ok = true;
    size_t done = 0;
    while (ok && done < data.size()) {
        // WriteFile counts in 32 bits, so larger data goes out in pieces of at most 1 GiB.
        DWORD chunk = data.size() - done > 0x40000000 ? 0x40000000 : static_cast<DWORD>(data.size() - done);
        DWORD written = 0;
        ok = WriteFile(file, data.data() + done, chunk, &written, nullptr) && written > 0;
        done += written;
    }
    ok = ok && FlushFileBuffers(file);
    // The handle was opened without sharing, so it must be closed before the move.
    ok = CloseHandle(file) && ok;
    ok = ok && MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!ok)
        DeleteFileW(temp.c_str());
    return ok;
}
