#include "SystemProxy.h"

#include <gio/gio.h>

#include <cstring>

std::optional<std::string> SystemProxyFor(const std::string& url)
{
    GProxyResolver* resolver = g_proxy_resolver_get_default();  // GIO's, not ours to free
    // Without a proxy service (glib-networking) GIO's stand-in answers
    // "direct" for every address and ignores the environment: let libcurl
    // read the environment then, as it would without us.
    if (!resolver || std::strcmp(G_OBJECT_TYPE_NAME(resolver), "GDummyProxyResolver") == 0)
        return std::nullopt;
    GError* error = nullptr;
    gchar** proxies = g_proxy_resolver_lookup(resolver, url.c_str(), nullptr, &error);
    if (!proxies) {
        g_clear_error(&error);
        return std::nullopt;
    }
    std::optional<std::string> chosen;
    for (gchar** proxy = proxies; *proxy && !chosen; ++proxy)
        chosen = CurlProxyFromUri(*proxy);
    g_strfreev(proxies);
    return chosen;
}
