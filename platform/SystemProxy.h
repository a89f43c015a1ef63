// The proxy the system names for a web address, for requests made with the
// transfer library (libcurl): the desktop's proxy settings and automatic
// configuration, not only the environment.
#pragma once

#include <optional>
#include <string>

// The proxy for `url` in libcurl's form ("http://host:port", "socks5h://host:port"),
// "" to connect directly, or no answer where the system keeps no proxy settings
// of its own (Linux without a proxy service for GIO: the environment's
// http_proxy and no_proxy then apply, as libcurl reads them). May block while a
// configuration script is fetched or run; safe to call from several threads.
std::optional<std::string> SystemProxyFor(const std::string& url);

// ---- the parts every system shares ----

// One entry of GIO's answer ("direct://", "http://host:port", "socks5://host:port")
// in libcurl's form; no answer for a kind libcurl cannot use.
std::optional<std::string> CurlProxyFromUri(const std::string& entry);

// Windows' manual settings applied to one address: a proxy list ("host:port",
// or per scheme "http=host:port;https=host:port;socks=host:port") and a bypass
// list ("<local>;*.example.com;10.*"). Loopback addresses always go directly,
// as on Windows. "" = directly.
std::string ManualProxyFor(const std::string& url, const std::string& proxyList,
                           const std::string& bypassList);
