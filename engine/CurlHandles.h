// Owning wrappers of libcurl's handles: a handle is cleaned up exactly once,
// by whoever holds it last. A multi handle must outlive the easy handles
// added to it; owners remove them first (see each owner's destructor).
#pragma once

#include <curl/curl.h>

#include <memory>

struct CurlEasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlMultiDeleter {
    void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct CurlListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlMulti = std::unique_ptr<CURLM, CurlMultiDeleter>;
using CurlList = std::unique_ptr<curl_slist, CurlListDeleter>;

inline CurlEasy MakeCurlEasy()
{
    return CurlEasy(curl_easy_init());
}

inline CurlMulti MakeCurlMulti()
{
    return CurlMulti(curl_multi_init());
}

// Appends a header line; the list keeps its own copy of the text.
inline void AppendHeader(CurlList& list, const char* line)
{
    curl_slist* grown = curl_slist_append(list.get(), line);
    if (grown) {
        list.release();
        list.reset(grown);
    }
}
