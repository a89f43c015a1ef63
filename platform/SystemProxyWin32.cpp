#include "SystemProxy.h"

#include <windows.h>
#include <winhttp.h>

#include <map>
#include <mutex>

#include "WideText.h"

namespace {

// The strings WinHTTP hands out are the caller's to free with GlobalFree.
struct UserProxySettings {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    UserProxySettings() = default;
    UserProxySettings(const UserProxySettings&) = delete;
    UserProxySettings& operator=(const UserProxySettings&) = delete;
    ~UserProxySettings()
    {
        for (LPWSTR text : {config.lpszAutoConfigUrl, config.lpszProxy, config.lpszProxyBypass})
            if (text)
                GlobalFree(text);
    }
};

std::string Text(LPCWSTR wide)
{
    return wide ? Utf8FromWide(wide) : std::string();
}

// One WinHTTP session for every lookup: it keeps the configuration script
// it fetched, so that each address does not fetch it again.
HINTERNET LookupSession()
{
    static HINTERNET session = [] {
        HINTERNET s = WinHttpOpen(L"Orvane", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0);
        // Bounds for fetching the script: a missing one must not hold a download up for long.
        if (s)
            WinHttpSetTimeouts(s, 5000, 5000, 5000, 10000);
        return s;
    }();
    return session;
}

// The script's choice for the address, or no answer when there is no
// script or it cannot be fetched or run.
std::optional<std::string> ScriptProxyFor(const std::string& url,
                                          const WINHTTP_CURRENT_USER_IE_PROXY_CONFIG& config)
{
    HINTERNET session = LookupSession();
    if (!session)
        return std::nullopt;
    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (config.lpszAutoConfigUrl) {
        options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = config.lpszAutoConfigUrl;
    } else {
        options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    options.fAutoLogonIfChallenged = TRUE;
    std::wstring wideUrl = WideFromUtf8(url);
    WINHTTP_PROXY_INFO info{};
    if (!WinHttpGetProxyForUrl(session, wideUrl.c_str(), &options, &info))
        return std::nullopt;
    std::string chosen;
    if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY)
        chosen = ManualProxyFor(url, Text(info.lpszProxy), std::string());
    if (info.lpszProxy)
        GlobalFree(info.lpszProxy);
    if (info.lpszProxyBypass)
        GlobalFree(info.lpszProxyBypass);
    return chosen;
}

// The choice for one address, from the user's settings.
std::string LookUp(const std::string& url)
{
    UserProxySettings settings;
    if (!WinHttpGetIEProxyConfigForCurrentUser(&settings.config))
        return std::string();  // no settings for this user: directly, as the system's own programs go
    if (settings.config.fAutoDetect || settings.config.lpszAutoConfigUrl) {
        if (std::optional<std::string> chosen = ScriptProxyFor(url, settings.config))
            return *chosen;
        // No script found or it failed: the manual settings, as browsers do.
    }
    if (!settings.config.lpszProxy)
        return std::string();
    return ManualProxyFor(url, Text(settings.config.lpszProxy), Text(settings.config.lpszProxyBypass));
}

// "scheme://host:port" of an address: what a configuration script may tell apart.
std::string Origin(const std::string& url)
{
    size_t sep = url.find("://");
    size_t end = sep == std::string::npos ? std::string::npos : url.find_first_of("/?#", sep + 3);
    return url.substr(0, end);
}

}  // namespace

// Windows' default is "detect settings automatically": where no network
// names a script, every lookup would search for one again (seconds each), and
// the engine asks before every request. One answer per origin and run; the
// settings rarely change while a download runs.
std::optional<std::string> SystemProxyFor(const std::string& url)
{
    static std::mutex lock;
    static std::map<std::string, std::string> chosen;
    std::string origin = Origin(url);
    {
        std::lock_guard<std::mutex> guard(lock);
        auto it = chosen.find(origin);
        if (it != chosen.end())
            return it->second;
    }
    std::string proxy = LookUp(url);
    std::lock_guard<std::mutex> guard(lock);
    return chosen.emplace(origin, proxy).first->second;
}
