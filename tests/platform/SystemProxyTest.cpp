// Which proxy an address goes through: the system's settings read into
// libcurl's form. The GIO cases run in a child process each, because GIO
// picks its proxy resolver once per process from the environment.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "SystemProxy.h"

#ifdef _WIN32
#include <windows.h>

#include <cstdint>
#include <vector>

#include "TestMirror.h"
#else
#include <cstdlib>
#include <filesystem>

#include "Files.h"
#include "HttpGet.h"
#include "TempDir.h"
#include "TestMirror.h"
#endif

namespace {

TEST(ManualProxy, WindowsListsAppliedToOneAddress)
{
    struct Row {
        const char* url;
        const char* proxies;
        const char* bypass;
        const char* expected;
    };
    const Row rows[] = {
        {"http://cdn.example.com/a.zip", "proxy.corp:3128", "", "http://proxy.corp:3128"},
        {"https://cdn.example.com/a.zip", "proxy.corp:3128", "", "http://proxy.corp:3128"},
        {"http://cdn.example.com/a.zip", "proxy.corp", "", "http://proxy.corp:80"},
        // Per scheme: an https address uses the https= entry, an HTTP proxy it tunnels through.
        {"http://cdn.example.com/a.zip", "http=web:8080;https=tls:8443", "", "http://web:8080"},
        {"https://cdn.example.com/a.zip", "http=web:8080;https=tls:8443", "", "http://tls:8443"},
        {"https://cdn.example.com/a.zip", "http=web:8080", "", ""},
        {"http://cdn.example.com/a.zip", "socks=sock:1080", "", "socks4://sock:1080"},
        {"http://cdn.example.com/a.zip", "ftp=f:21 http=web:8080", "", "http://web:8080"},
        {"http://cdn.example.com/a.zip", "", "", ""},
        // The bypass list: names without dots, wildcards, host and port, any case.
        {"http://intranet/a.zip", "p:1", "<local>", ""},
        {"http://intranet.corp/a.zip", "p:1", "<local>", "http://p:1"},
        {"http://CDN.Example.com/a.zip", "p:1", "*.example.com", ""},
        {"http://10.1.2.3:8080/a.zip", "p:1", "10.*", ""},
        {"http://cdn.example.com:8080/a.zip", "p:1", "cdn.example.com:8080", ""},
        {"http://cdn.example.com/a.zip", "p:1", "*.example.org; <local>", "http://p:1"},
        {"https://cdn.example.com/a.zip", "p:1", "http://cdn.example.com", "http://p:1"},
        // Loopback always goes directly; credentials in the address change nothing.
        {"http://127.0.0.1:8080/a.zip", "p:1", "", ""},
        {"http://localhost/a.zip", "p:1", "", ""},
        {"http://[::1]:80/a.zip", "p:1", "", ""},
        {"http://user:pw@cdn.example.com/a.zip", "p:1", "cdn.example.com", ""},
        {"http://[2001:db8::1]/a.zip", "[2001:db8::2]:3128", "", "http://[2001:db8::2]:3128"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ManualProxyFor(row.url, row.proxies, row.bypass), row.expected)
            << row.url << " with \"" << row.proxies << "\" bypassing \"" << row.bypass << "\"";
}

TEST(ManualProxy, GioAnswersInLibcurlsWords)
{
    struct Row {
        const char* entry;
        std::optional<std::string> expected;
    };
    const Row rows[] = {
        {"direct://", std::string()},
        {"http://proxy:3128", std::string("http://proxy:3128")},
        {"http://user:pw@proxy:3128/", std::string("http://user:pw@proxy:3128")},
        {"https://proxy:443", std::string("https://proxy:443")},
        {"socks5://sock:1080", std::string("socks5h://sock:1080")},
        {"socks://sock:1080", std::string("socks5h://sock:1080")},
        {"socks4a://sock:1080", std::string("socks4a://sock:1080")},
        {"socks4://sock:1080", std::string("socks4://sock:1080")},
        {"ftp://proxy:21", std::nullopt},
        {"http://", std::nullopt},
        {"proxy:3128", std::nullopt},
    };
    for (const Row& row : rows)
        EXPECT_EQ(CurlProxyFromUri(row.entry), row.expected) << row.entry;
}

#ifdef _WIN32

// The user's connection settings as Windows keeps them (the binary value the
// Internet options write), replaced for one test and put back after it.
class UserConnectionSettings
{
public:
    enum Flags : uint32_t { kDirect = 1, kNamedProxy = 2, kScript = 4, kAutoDetect = 8 };

    UserConnectionSettings(uint32_t flags, const std::string& proxy, const std::string& bypass,
                           const std::string& script)
    {
        RegCreateKeyExW(HKEY_CURRENT_USER,
                        L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections", 0,
                        nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &m_key, nullptr);
        DWORD size = 0;
        if (RegQueryValueExW(m_key, kValue, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
            m_old.resize(size);
            m_had = RegQueryValueExW(m_key, kValue, nullptr, nullptr, m_old.data(), &size) == ERROR_SUCCESS;
        }
        std::vector<BYTE> blob;
        auto number = [&blob](uint32_t n) {
            for (int i = 0; i < 4; ++i)
                blob.push_back(static_cast<BYTE>(n >> (8 * i)));
        };
        auto text = [&](const std::string& t) {
            number(static_cast<uint32_t>(t.size()));
            blob.insert(blob.end(), t.begin(), t.end());
        };
        number(0x46);  // the layout's version
        number(1);     // how often the settings were changed
        number(flags);
        text(proxy);
        text(bypass);
        text(script);
        blob.resize(blob.size() + 32);  // the rest: detection state, none
        RegSetValueExW(m_key, kValue, 0, REG_BINARY, blob.data(), static_cast<DWORD>(blob.size()));
    }
    UserConnectionSettings(const UserConnectionSettings&) = delete;
    UserConnectionSettings& operator=(const UserConnectionSettings&) = delete;
    ~UserConnectionSettings()
    {
        if (m_had)
            RegSetValueExW(m_key, kValue, 0, REG_BINARY, m_old.data(), static_cast<DWORD>(m_old.size()));
        else
            RegDeleteValueW(m_key, kValue);
        RegCloseKey(m_key);
    }

private:
    static constexpr const wchar_t* kValue = L"DefaultConnectionSettings";
    HKEY m_key = nullptr;
    std::vector<BYTE> m_old;
    bool m_had = false;
};

// One test for both settings: they share the user's one registry value, so
// they must not run side by side. Each part asks for hosts of its own, since
// answers are kept per address for the run.
TEST(SystemProxy, TheUsersManualSettingsAndConfigurationScript)
{
    {
        // Loopback stays out of it: other programs in this Wine prefix query loopback services meanwhile.
        UserConnectionSettings settings(UserConnectionSettings::kDirect | UserConnectionSettings::kNamedProxy,
                                        "127.0.0.1:3128", "*.lan;<local>;127.*;localhost", "");
        EXPECT_EQ(SystemProxyFor("http://files-manual.orvane.invalid/a.zip"),
                  std::string("http://127.0.0.1:3128"));
        EXPECT_EQ(SystemProxyFor("http://nas.lan/a.zip"), std::string());
    }
    TestMirror server;
    server.AddData("/proxy.pac",
                   "function FindProxyForURL(url, host) {\n"
                   "  if (host == \"files-script.orvane.invalid\") return \"PROXY 127.0.0.1:4567\";\n"
                   "  return \"DIRECT\";\n"
                   "}\n");
    UserConnectionSettings settings(UserConnectionSettings::kDirect | UserConnectionSettings::kScript, "", "",
                                    server.Url("/proxy.pac"));
    EXPECT_EQ(SystemProxyFor("http://files-script.orvane.invalid/a.zip"),
              std::string("http://127.0.0.1:4567"));
    EXPECT_EQ(SystemProxyFor("http://other-script.orvane.invalid/a.zip"), std::string());
    EXPECT_GE(server.Stats("/proxy.pac").gets, 1) << "the script was never fetched";
}

#else

// The desktop's proxy settings as GNOME keeps them, in a settings file of the
// test's own (GSettings' keyfile back end) instead of the user's.
void UseDesktopProxy(const std::filesystem::path& home, const std::string& host, int port,
                     const std::string& ignoreHosts)
{
    std::filesystem::create_directories(home / "glib-2.0/settings");
    WriteFile((home / "glib-2.0/settings/keyfile").string(),
              "[system/proxy]\nmode='manual'\nignore-hosts=" + ignoreHosts + "\n[system/proxy/http]\nhost='" +
                  host + "'\nport=" + std::to_string(port) + "\n");
    setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
    setenv("GIO_USE_PROXY_RESOLVER", "gnome", 1);
    setenv("GSETTINGS_BACKEND", "keyfile", 1);
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);
}

// Runs `check` in a child process; the child ends 0 when every expectation held.
#define IN_CHILD(check)            \
    EXPECT_EXIT(                   \
        {                          \
            bool ok = (check)();   \
            std::exit(ok ? 0 : 1); \
        },                         \
        ::testing::ExitedWithCode(0), "")

TEST(SystemProxyDeathTest, FollowsTheDesktopsSettings)
{
    TempDir dir;
    IN_CHILD([&] {
        UseDesktopProxy(dir.path(), "127.0.0.9", 3999, "['localhost', '*.lan']");
        std::optional<std::string> far = SystemProxyFor("http://files.orvane.invalid/a.zip");
        std::optional<std::string> near = SystemProxyFor("http://nas.lan/a.zip");
        fprintf(stderr, "far %s, near %s\n", far ? far->c_str() : "(none)", near ? near->c_str() : "(none)");
        return far == std::string("http://127.0.0.9:3999") && near == std::string();
    });
}

TEST(SystemProxyDeathTest, TheEnvironmentWhereTheDesktopNamesNone)
{
    IN_CHILD([] {
        setenv("http_proxy", "http://127.0.0.8:3128", 1);
        setenv("GIO_USE_PROXY_RESOLVER", "libproxy", 1);
        unsetenv("XDG_CURRENT_DESKTOP");
        std::optional<std::string> chosen = SystemProxyFor("http://files.orvane.invalid/a.zip");
        return chosen == std::string("http://127.0.0.8:3128");
    });
    // GIO without a proxy service answers "direct" for everything: no answer
    // then, so that libcurl's own reading of the environment stays in force.
    IN_CHILD([] {
        setenv("GIO_USE_PROXY_RESOLVER", "dummy", 1);
        return !SystemProxyFor("http://files.orvane.invalid/a.zip").has_value();
    });
}

// The package query goes through the proxy the desktop names: the test
// mirror plays the proxy for a host that nothing else can reach.
TEST(SystemProxyDeathTest, PackageQueryGoesThroughTheDesktopsProxy)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // the mirror runs threads of its own
    TempDir dir;
    IN_CHILD([&] {
        TestMirror proxy;
        proxy.AddData("/info.txt", "[Package]\nName=Orvane\n");
        std::string proxyUrl = proxy.Url("");
        UseDesktopProxy(dir.path(), "127.0.0.1", std::stoi(proxyUrl.substr(proxyUrl.rfind(':') + 1)), "[]");
        char buffer[256] = {};
        long got = HttpGetOnce("http://packages.orvane.invalid/info.txt", buffer, sizeof buffer - 1, {});
        std::vector<std::string> targets = proxy.Stats("/info.txt").targets;
        fprintf(stderr, "got %ld bytes, %zu requests\n", got, targets.size());
        return got > 0 && std::string(buffer, static_cast<size_t>(got)) == "[Package]\nName=Orvane\n" &&
               targets == std::vector<std::string>{"http://packages.orvane.invalid/info.txt"};
    });
}

#endif

}  // namespace
