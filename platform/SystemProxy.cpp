/*
 * Works out which proxy, if any, a web address should use, and writes it in the form libcurl
 * takes. There are two independent ways in: one converts a single ready proxy URI, the other
 * applies a manual proxy list and bypass list to an address. The second takes the address apart
 * first, lets loopback and bypassed hosts go directly, and only then picks from the list. Nothing
 * is kept between calls, so each result rests on the arguments alone.
 */
#include "SystemProxy.h"

#include <cctype>
#include <vector>

namespace {

std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Each character of `separators` splits on its own and empty parts are dropped, so "a; b" split at
// "; " gives just "a" and "b".
std::vector<std::string> Split(const std::string& text, const char* separators)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find_first_of(separators, start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

struct Address {
    std::string scheme;
    std::string host;  // lower case, without the brackets of an IPv6 literal
    std::string port;  // "" when the address names none
};

Address SplitAddress(const std::string& url)
{
    Address a;
    size_t sep = url.find("://");
    if (sep == std::string::npos)
        return a;
    a.scheme = Lower(url.substr(0, sep));
    size_t start = sep + 3;
    size_t end = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    size_t at = authority.rfind('@');
    if (at != std::string::npos)
        authority.erase(0, at + 1);
    // The colons inside an IPv6 literal are not port separators, so the port is looked for only
    // after the bracket: "[::1]:443" gives "::1" and "443".
    if (!authority.empty() && authority[0] == '[') {
        size_t close = authority.find(']');
        if (close == std::string::npos)
            return a;
        a.host = authority.substr(1, close - 1);
        if (close + 1 < authority.size() && authority[close + 1] == ':')
            a.port = authority.substr(close + 2);
    } else {
        size_t colon = authority.rfind(':');
        a.host = authority.substr(0, colon);
        if (colon != std::string::npos)
            a.port = authority.substr(colon + 1);
    }
    a.host = Lower(a.host);
    return a;
}

// '*' stands for any run of characters; both sides in lower case.
bool Matches(const char* pattern, const char* text)
{
    if (*pattern == '\0')
        return *text == '\0';
    // The star either stands for nothing or takes one character and is tried again, so
    // "*.example.com" matches "a.example.com" but not "example.com".
    if (*pattern == '*')
        return Matches(pattern + 1, text) || (*text != '\0' && Matches(pattern, text + 1));
    return *text == *pattern && Matches(pattern + 1, text + 1);
}

bool IsLoopback(const std::string& host)
{
    return host == "localhost" || host.rfind("127.", 0) == 0 || host == "::1";
}

bool Bypassed(const Address& address, const std::string& bypassList)
{
    for (std::string entry : Split(Lower(bypassList), "; \t\r\n,")) {
        if (entry == "<local>") {
            // Names without a dot are the local network's (an IPv6 literal has colons).
            if (address.host.find_first_of(".:") == std::string::npos)
                return true;
            continue;
        }
        // An entry with a scheme counts only for addresses of that scheme; the rest of it is then
        // matched like a plain entry.
        size_t sep = entry.find("://");
        if (sep != std::string::npos) {
            if (entry.compare(0, sep, address.scheme) != 0)
                continue;
            entry.erase(0, sep + 3);
        }
        if (Matches(entry.c_str(), address.host.c_str()))
            return true;
        // An entry such as "example.com:8080" can match only here, and only when the address
        // spells out its port.
        if (!address.port.empty() && Matches(entry.c_str(), (address.host + ":" + address.port).c_str()))
            return true;
    }
    return false;
}

// "host:port" as a proxy address of the kind; Windows means port 80 where an
// HTTP proxy names none (libcurl would take 1080).
std::string ProxyAddress(const std::string& where, const char* kind)
{
    if (where.find("://") != std::string::npos)
        return where;
    std::string address = std::string(kind) + "://" + where;
    // A colon counts as a port separator only after the closing bracket: "[::1]" has none there
    // and gets the default port.
    size_t close = where.rfind(']');
    size_t colon = where.rfind(':');
    bool hasPort = colon != std::string::npos && (close == std::string::npos || colon > close);
    if (!hasPort)
        address += std::string(kind) == "http" ? ":80" : ":1080";
    return address;
}

}  // namespace

// An empty string means connect directly, while no answer means the entry is unusable and the
// caller may try the next one.
std::optional<std::string> CurlProxyFromUri(const std::string& entry)
{
    size_t sep = entry.find("://");
    if (sep == std::string::npos)
        return std::nullopt;
    std::string kind = Lower(entry.substr(0, sep));
    std::string where = entry.substr(sep + 3);
    while (!where.empty() && where.back() == '/')
        where.pop_back();
    if (kind == "direct")
        return std::string();
    if (where.empty())
        return std::nullopt;
    if (kind == "http" || kind == "https")
        return kind + "://" + where;
    // GIO's SOCKS 5 and 4a proxies are given host names to resolve; SOCKS 4
    // takes addresses. "socks" lets GIO pick, and 5 is what it tries first.
    if (kind == "socks5" || kind == "socks")
        return "socks5h://" + where;
    if (kind == "socks4a")
        return "socks4a://" + where;
    if (kind == "socks4")
        return "socks4://" + where;
    return std::nullopt;
}

// The entry for the address's own scheme wins over one without a scheme, and "socks=" comes last;
// among equals the first in the list counts.
std::string ManualProxyFor(const std::string& url, const std::string& proxyList,
                           const std::string& bypassList)
{
    Address address = SplitAddress(url);
    if (address.host.empty() || IsLoopback(address.host) || Bypassed(address, bypassList))
        return std::string();
    std::string any, forScheme, socks;
    for (const std::string& entry : Split(proxyList, "; \t\r\n")) {
        size_t eq = entry.find('=');
        if (eq == std::string::npos) {
            if (any.empty())
                any = entry;
            continue;
        }
        std::string kind = Lower(entry.substr(0, eq));
        std::string where = entry.substr(eq + 1);
        if (where.empty())
            continue;
        if (kind == address.scheme && forScheme.empty())
            forScheme = where;
        else if (kind == "socks" && socks.empty())
            socks = where;
    }
    if (!forScheme.empty())
        return ProxyAddress(forScheme, "http");
    if (!any.empty())
        return ProxyAddress(any, "http");
    if (!socks.empty())
        return ProxyAddress(socks, "socks4");
    return std::string();
}
