// libcurl loaded on first use: linked, it brings a TLS stack and a dozen libraries whose
// mapping and initialisers would run before main at every start.
#include "platform/https/curl_api.hpp"

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace kelvane::platform::detail {

namespace {

struct Loaded {
    CurlApi api{};
    bool ok = false;
    std::string error;
};

template <class Fn>
bool bind(void* lib, const char* name, Fn& slot, std::string& error) {
    void* sym = ::dlsym(lib, name);
    if (!sym) {
        error = std::string("libcurl has no ") + name;
        return false;
    }
    slot = reinterpret_cast<Fn>(sym);
    return true;
}

Loaded load() {
    Loaded out;
    void* lib = nullptr;
    for (const char* name : {"libcurl.so.4", "libcurl.so"}) {
        lib = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (lib) break;
    }
    if (!lib) {
        const char* why = ::dlerror();
        out.error = std::string("cannot load libcurl: ") + (why ? why : "not found");
        return out;
    }
    CurlApi& a = out.api;
    // The library stays loaded for the life of the process.
    out.ok = bind(lib, "curl_global_init", a.global_init, out.error) &&
             bind(lib, "curl_easy_init", a.easy_init, out.error) &&
             bind(lib, "curl_easy_cleanup", a.easy_cleanup, out.error) &&
             bind(lib, "curl_easy_reset", a.easy_reset, out.error) &&
             bind(lib, "curl_easy_setopt", a.easy_setopt, out.error) &&
             bind(lib, "curl_easy_perform", a.easy_perform, out.error) &&
             bind(lib, "curl_easy_getinfo", a.easy_getinfo, out.error) &&
             bind(lib, "curl_easy_strerror", a.easy_strerror, out.error) &&
             bind(lib, "curl_slist_append", a.slist_append, out.error) &&
             bind(lib, "curl_slist_free_all", a.slist_free_all, out.error);
    if (out.ok && a.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        out.ok = false;
        out.error = "libcurl could not be initialised";
    }
    return out;
}

}  // namespace

const CurlApi* curl_api(const char** error) {
    static const Loaded loaded = load();  // once, whichever thread asks first
    if (!loaded.ok) {
        if (error) *error = loaded.error.c_str();
        return nullptr;
    }
    return &loaded.api;
}

}  // namespace kelvane::platform::detail
