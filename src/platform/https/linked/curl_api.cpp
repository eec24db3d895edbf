// libcurl linked into the program (the Windows build links it statically).
#include "platform/https/curl_api.hpp"

namespace kelvane::platform::detail {

namespace {

const CurlApi kLinked{&::curl_global_init,  &::curl_easy_init,     &::curl_easy_cleanup, &::curl_easy_reset,
                      &::curl_easy_setopt,  &::curl_easy_perform,  &::curl_easy_getinfo, &::curl_easy_strerror,
                      &::curl_slist_append, &::curl_slist_free_all};

bool init() { return ::curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }

}  // namespace

const CurlApi* curl_api(const char** error) {
    static const bool ok = init();
    if (!ok) {
        if (error) *error = "libcurl could not be initialised";
        return nullptr;
    }
    return &kLinked;
}

}  // namespace kelvane::platform::detail
