#pragma once
// The libcurl entry points the HTTPS client uses. Where libcurl and its TLS stack would
// otherwise be mapped and initialised at every process start, long before the first
// request (they cost more than the rest of the program's start), it is loaded on first use;
// elsewhere the table points at the linked functions.
#include <curl/curl.h>

namespace kelvane::platform::detail {

struct CurlApi {
    decltype(&::curl_global_init) global_init;
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_easy_reset) easy_reset;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_perform) easy_perform;
    decltype(&::curl_easy_getinfo) easy_getinfo;
    decltype(&::curl_easy_strerror) easy_strerror;
    decltype(&::curl_slist_append) slist_append;
    decltype(&::curl_slist_free_all) slist_free_all;
};

// The table, with curl_global_init done once; nullptr when libcurl cannot be loaded
// (`error` then says why). Safe to call from several threads.
const CurlApi* curl_api(const char** error = nullptr);

}  // namespace kelvane::platform::detail
