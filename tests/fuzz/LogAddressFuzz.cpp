// libFuzzer target for the address shown in logs and reasons (ShownUrl):
// whatever libcurl's URL parser finds a user name or password in, the shown
// address carries neither. Built and run by scripts/fuzz.sh.
#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "EngineCommon.h"
#include "FuzzCheck.h"

namespace {

// How a transfer reads CURLOPT_URL (libcurl's own flags for it): an address
// without a scheme is guessed, and any scheme is parsed.
constexpr unsigned kTransferFlags = CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME;

struct Credentials {
    bool parsed = false;
    std::string user, password;  // as libcurl keeps them, still URL-encoded
};

Credentials Parse(const std::string& url)
{
    Credentials c;
    CURLU* handle = curl_url();
    if (!handle)
        return c;
    if (curl_url_set(handle, CURLUPART_URL, url.c_str(), kTransferFlags) == CURLUE_OK) {
        c.parsed = true;
        char* part = nullptr;
        if (curl_url_get(handle, CURLUPART_USER, &part, 0) == CURLUE_OK && part) {
            c.user = part;
            curl_free(part);
        }
        part = nullptr;
        if (curl_url_get(handle, CURLUPART_PASSWORD, &part, 0) == CURLUE_OK && part) {
            c.password = part;
            curl_free(part);
        }
    }
    curl_url_cleanup(handle);
    return c;
}

size_t Occurrences(const std::string& text, const std::string& word)
{
    size_t n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
        ++n;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string url(reinterpret_cast<const char*>(data), size);
    if (url.find('\0') != std::string::npos)
        return 0;  // CURLOPT_URL takes a C string
    std::string shown = ShownUrl(url);
    // The shown address is the given one with parts left out, never more.
    FUZZ_CHECK(shown.size() <= url.size());
    FUZZ_CHECK(shown.find_first_of("?#") == std::string::npos);

    Credentials given = Parse(url);
    if (!given.parsed)
        return 0;
    // The user name and password libcurl would send are gone from it, where
    // they are not also part of the host or path (a one-letter password
    // appears anywhere).
    for (const std::string* secret : {&given.user, &given.password})
        if (secret->size() >= 3 && Occurrences(url, *secret) == 1)
            FUZZ_CHECK(shown.find(*secret) == std::string::npos);
    return 0;
}
