// Every libcurl option the engine sets on a request, in one place: the
// probes, the redirect resolving and the range getters all call this.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// How the task's requests reach the mirrors (the same for all of them).
struct TransportOptions {
    std::string caFile;  // trusted certificates instead of the system's store; "" = the system's
    // The proxy for one address, asked before each request: "" = connect
    // directly; no answer (or no function) = the transfer library's own
    // choice from the environment (http_proxy, no_proxy, ...).
    std::function<std::optional<std::string>(const std::string& url)> proxyFor;
};

// One request's own options.
struct RequestOptions {
    const char* url = nullptr;  // must outlive the request
    long timeoutMs = 0;         // bound of the whole request; 0 = none
    long connectTimeoutMs = 0;  // bound of connecting; 0 = libcurl's default
    bool followRedirects = false;
    bool headOnly = false;
    const char* range = nullptr;  // "start-end"; nullptr = none
    curl_slist* headers = nullptr;
    curl_write_callback write = nullptr;
    void* writeData = nullptr;
    curl_write_callback header = nullptr;
    void* headerData = nullptr;
    int64_t speedLimit = 0;  // bytes per second; 0 = none
    long bufferSize = 0;     // libcurl's receive buffer; 0 = its default
    void* privateData = nullptr;
    std::string* chosenProxy = nullptr;  // receives the proxy the request goes through ("" = none chosen)
};

// False when libcurl refused an option.
bool SetRequestOptions(CURL* easy, const TransportOptions& transport, const RequestOptions& request);
