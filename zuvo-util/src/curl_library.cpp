// The curl_* functions the HTTP client calls, each forwarding to the libcurl that load_curl()
// opened. The program is not linked with libcurl, so these are the only definitions it sees.
#define CURL_DISABLE_TYPECHECK
#include "curl_library.hpp"

#include <curl/curl.h>

#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace zuvo::util::http {

namespace {

// The table that load_curl() checks and the curl_* functions at the end call through. Each pointer
// takes its type from the declaration in curl.h, so a forwarder passing arguments of the wrong
// type does not compile. Pointers may be null while error is set, so error is tested before a call
// goes through one.
struct Api {
    std::string error; // empty once every function was found
    decltype(&::curl_global_init) global_init = nullptr;
    decltype(&::curl_version_info) version_info = nullptr;
    decltype(&::curl_easy_init) easy_init = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    // Keeps the variadic type of the declaration, so a call through it passes its last argument
    // the way a variadic function expects.
    decltype(&::curl_easy_setopt) easy_setopt = nullptr;
    decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&::curl_easy_perform) easy_perform = nullptr;
    decltype(&::curl_easy_strerror) easy_strerror = nullptr;
    decltype(&::curl_slist_append) slist_append = nullptr;
    decltype(&::curl_slist_free_all) slist_free_all = nullptr;
    decltype(&::curl_url) url = nullptr;
    decltype(&::curl_url_cleanup) url_cleanup = nullptr;
    decltype(&::curl_url_set) url_set = nullptr;
    decltype(&::curl_url_get) url_get = nullptr;
    decltype(&::curl_url_strerror) url_strerror = nullptr;
    decltype(&::curl_free) free = nullptr;
};

Api open_library() {
    Api a;
    // RTLD_NOW makes unresolved symbols fail here, where they can be reported, rather than in a
    // later call. The handle is never closed, because the pointers taken from it are used until
    // the process ends.
    void* lib = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        // dlerror() may return null, which a std::string cannot be assigned from, hence the fixed
        // text.
        const char* why = ::dlerror();
        a.error = why ? why : "libcurl.so.4 could not be opened";
        return a;
    }
    // Looks the name up through the library's handle, so it does not find this program's own
    // function of the same name. Only the first missing name is reported: without curl_url and
    // curl_url_set the error is "libcurl has no curl_url".
    auto bind = [&](auto& fn, const char* name) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(lib, name));
        if (fn == nullptr && a.error.empty())
            a.error = std::string("libcurl has no ") + name;
    };
    bind(a.global_init, "curl_global_init");
    bind(a.version_info, "curl_version_info");
    bind(a.easy_init, "curl_easy_init");
    bind(a.easy_cleanup, "curl_easy_cleanup");
    bind(a.easy_setopt, "curl_easy_setopt");
    bind(a.easy_getinfo, "curl_easy_getinfo");
    bind(a.easy_perform, "curl_easy_perform");
    bind(a.easy_strerror, "curl_easy_strerror");
    bind(a.slist_append, "curl_slist_append");
    bind(a.slist_free_all, "curl_slist_free_all");
    bind(a.url, "curl_url");
    bind(a.url_cleanup, "curl_url_cleanup");
    bind(a.url_set, "curl_url_set");
    bind(a.url_get, "curl_url_get");
    bind(a.url_strerror, "curl_url_strerror");
    bind(a.free, "curl_free");
    return a;
}

const Api& api() {
    // Initialised once, even when several threads arrive together. A failed load is kept as well
    // and is not tried again.
    static const Api a = open_library();
    return a;
}

} // namespace

std::optional<std::string> load_curl() {
    const auto& a = api();
    if (!a.error.empty())
        return "cannot load libcurl: " + a.error;
    return std::nullopt;
}

} // namespace zuvo::util::http

namespace {

// The loaded library; a call before load_curl() succeeded is a programming error.
const zuvo::util::http::Api& curl() {
    // Loads the library if nothing has done so yet, so the abort below is reached only when that
    // loading failed.
    const auto& a = zuvo::util::http::api();
    if (!a.error.empty()) {
        std::fprintf(stderr, "libcurl called but not loaded: %s\n", a.error.c_str());
        std::abort();
    }
    return a;
}

} // namespace

extern "C" {

CURLcode curl_global_init(long flags) { return curl().global_init(flags); }
curl_version_info_data* curl_version_info(CURLversion v) { return curl().version_info(v); }
CURL* curl_easy_init(void) { return curl().easy_init(); }
void curl_easy_cleanup(CURL* c) { curl().easy_cleanup(c); }
CURLcode curl_easy_perform(CURL* c) { return curl().easy_perform(c); }
const char* curl_easy_strerror(CURLcode rc) { return curl().easy_strerror(rc); }
curl_slist* curl_slist_append(curl_slist* l, const char* s) { return curl().slist_append(l, s); }
void curl_slist_free_all(curl_slist* l) { curl().slist_free_all(l); }
CURLU* curl_url(void) { return curl().url(); }
void curl_url_cleanup(CURLU* u) { curl().url_cleanup(u); }
CURLUcode curl_url_set(CURLU* u, CURLUPart part, const char* content, unsigned int flags) {
    return curl().url_set(u, part, content, flags);
}
CURLUcode curl_url_get(CURLU* u, CURLUPart part, char** out, unsigned int flags) {
    return curl().url_get(u, part, out, flags);
}
const char* curl_url_strerror(CURLUcode rc) { return curl().url_strerror(rc); }
// Text handed out by curl_url_get has to go back to the allocator of the same libcurl, so this
// forwards instead of calling free().
void curl_free(void* p) { curl().free(p); }

// The one argument after the option has the type its number range names.
CURLcode curl_easy_setopt(CURL* c, CURLoption option, ...) {
    std::va_list ap;
    va_start(ap, option);
    const auto set = curl().easy_setopt;
    CURLcode rc;
    // An option's number is its type's base plus an id, so the bases are tested in ascending
    // order: CURLOPT_URL is 10002, not below 10000 but below 20000, and is read as an object
    // pointer. A caller must pass a real long for a number option, since an int would be read with
    // the wrong type.
    if (option < CURLOPTTYPE_OBJECTPOINT)
        rc = set(c, option, va_arg(ap, long));
    else if (option < CURLOPTTYPE_FUNCTIONPOINT)
        rc = set(c, option, va_arg(ap, void*));
    else if (option < CURLOPTTYPE_OFF_T)
        rc = set(c, option, va_arg(ap, void (*)()));
    else if (option < CURLOPTTYPE_BLOB)
        rc = set(c, option, va_arg(ap, curl_off_t));
    else
        rc = set(c, option, va_arg(ap, void*));
    // The branches set rc instead of returning, so that va_end runs on every path.
    va_end(ap);
    return rc;
}

// Every query takes a pointer to where the answer goes.
CURLcode curl_easy_getinfo(CURL* c, CURLINFO info, ...) {
    std::va_list ap;
    va_start(ap, info);
    // The pointer is passed on untyped, and libcurl writes through it by the kind of info, so the
    // caller's variable must have exactly that type, such as long for CURLINFO_RESPONSE_CODE.
    void* out = va_arg(ap, void*);
    va_end(ap);
    return curl().easy_getinfo(c, info, out);
}

} // extern "C"
