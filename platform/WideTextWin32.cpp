/*
 * Both conversions ask Windows for the needed length first, then fill a string of exactly that
 * size; a failed measurement gives an empty string.
 */
#include "WideText.h"

#include <windows.h>

#include <cwchar>

std::wstring WideFromUtf8(const std::string& utf8)
{
    if (utf8.empty())
        return std::wstring();
    // The explicit length leaves the terminator out of the count, so the result holds no trailing
    // null.
    int size = static_cast<int>(utf8.size());
    int needed = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    if (needed <= 0)
        return std::wstring();
    std::wstring wide(static_cast<size_t>(needed), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, &wide[0], needed);
    return wide;
}

std::string Utf8FromWide(const wchar_t* wide)
{
    // Null is accepted and gives the same result as empty text.
    if (!wide || !*wide)
        return std::string();
    int size = static_cast<int>(std::wcslen(wide));
    int needed = WideCharToMultiByte(CP_UTF8, 0, wide, size, nullptr, 0, nullptr, nullptr);
    if (needed <= 0)
        return std::string();
    std::string utf8(static_cast<size_t>(needed), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, size, &utf8[0], needed, nullptr, nullptr);
    return utf8;
}
