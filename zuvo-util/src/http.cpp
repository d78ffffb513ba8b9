// The update HTTP client over libcurl: TLS set-up, address policy, streaming transfers run on
// the blocking pool.
#include <zuvo/util/async.hpp>
#include <zuvo/util/http.hpp>

#include "curl_library.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <arpa/inet.h>

#include <cstring>
#include <mutex>
#include <stdexcept>

namespace zuvo::util::http {

// Filled in by ClientBuilder::build and from then on shared by the client and its running jobs,
// which read it without a lock; it must therefore not change after build.
struct Client::Settings {
    std::vector<Header> headers;
    std::optional<Milliseconds> timeout;
    std::optional<Milliseconds> connect_timeout;
    long max_redirects = 10;
    bool any_certificate = false;
    // Null selects the built-in roots in apply_settings.
    std::shared_ptr<const std::string> roots_pem;
};

namespace {

Result<void> global_init() {
    if (auto failure = load_curl())
        return Error::msg(*failure);
    static std::once_flag once;
    // If initialisation throws, call_once leaves the flag unset, so the exception passes to the
    // caller and a later call tries again.
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw std::runtime_error("libcurl initialisation failed");
    });
    return {};
}

struct EasyDeleter {
    void operator()(CURL *c) const { curl_easy_cleanup(c); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
    void operator()(curl_slist *l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

struct UrlDeleter {
    void operator()(CURLU *u) const { curl_url_cleanup(u); }
};

bool is_loopback_host(std::string_view host) {
    if (host == "localhost" || host == "[::1]")
        return true;
    in_addr v4{};
    std::string h(host);
    return inet_pton(AF_INET, h.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

bool is_loopback_ip(std::string_view ip) {
    if (ip == "::1")
        return true;
    if (ip.starts_with("::ffff:"))
        ip.remove_prefix(7);
    return ip.starts_with("127.");
}

// The scheme of an absolute address, after checking that this client may fetch it.
Result<std::string> check_address(const std::string &url) {
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    if (!u)
        return Error::msg("out of memory");
    // With flags 0 libcurl neither guesses nor adds a scheme, so an address without one is refused
    // here.
    if (auto rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK)
        return Error::msg(fmt::format("invalid URL: {}", curl_url_strerror(rc)));
    char *scheme = nullptr;
    char *host = nullptr;
    curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0);
    auto rc = curl_url_get(u.get(), CURLUPART_HOST, &host, 0);
    // The parts are copied into strings before curl_free releases libcurl's buffers; a part that
    // could not be read stays null and becomes an empty string.
    std::string s = scheme ? scheme : "";
    std::string h = host ? host : "";
    curl_free(scheme);
    curl_free(host);
    if (rc != CURLUE_OK || h.empty())
        return Error::msg("invalid URL: no host");
    if (s == "https")
        return s;
    // This looks at the host text alone; on_prereq later checks the address really connected to,
    // and does so for redirect targets too.
    if (s == "http") {
        if (is_loopback_host(h))
            return s;
        return Error::msg("refusing plain http to a non-loopback address");
    }
    return Error::msg(fmt::format("unsupported URL scheme {}", s));
}

// State of one transfer, touched only by the thread that runs it.
struct Transfer {
    CURL *easy = nullptr;
    const RequestOptions *options = nullptr;
    const ChunkHandler *on_chunk = nullptr;
    const std::atomic<bool> *cancelled = nullptr;

    bool in_redirect_hop = false; // the current response is a redirect curl will follow
    bool head_done = false;       // the final response's header block has been read
    long status = 0;
    std::string body;
    std::optional<Error> handler_error;
    std::optional<Error> body_error;
    bool error_body_cut = false;
    bool plain_http_refused = false;

    bool success() const { return status >= 200 && status <= 299; }
};

long response_code(CURL *easy) {
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    return code;
}

// libcurl passes header lines one by one, for interim and redirect responses as well as for the
// final one. A status line resets the redirect mark, a Location line may set it, and the blank
// line closes the block. For a 302 with Location followed by a 200, the first blank line is
// ignored, the next status line clears the mark, and the second blank line sets head_done and
// status.
size_t on_header(char *data, size_t size, size_t count, void *user) {
    auto *t = static_cast<Transfer *>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        t->in_redirect_hop = false;
    } else if (line.size() > 9 && strncasecmp(line.data(), "location:", 9) == 0) {
        long code = response_code(t->easy);
        t->in_redirect_hop =
            code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
    } else if (line == "\r\n" || line == "\n") {
        long code = response_code(t->easy);
        // Codes below 200 are interim answers with another header block to follow.
        if (code >= 200 && !t->in_redirect_hop) {
            t->head_done = true;
            t->status = code;
            if (t->options->on_head) {
                // libcurl reports -1 when the length is unknown, which on_head receives as
                // nullopt.
                curl_off_t length = -1;
                curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
                t->options->on_head(code, length >= 0 ? std::optional<std::uint64_t>(length)
                                                      : std::nullopt);
            }
        }
    }
    return size * count;
}

// A successful response goes to the chunk handler when one is set. Without a handler, or for
// another status, the bytes are collected in body up to the matching limit. Returning a count
// other than n makes libcurl stop with CURLE_WRITE_ERROR.
size_t on_body(char *data, size_t size, size_t count, void *user) {
    auto *t = static_cast<Transfer *>(user);
    const size_t n = size * count;
    // Reached when no final header block was recognised before the body; the status is fetched
    // now, since success() would otherwise judge by the initial 0.
    if (!t->head_done) {
        t->head_done = true;
        t->status = response_code(t->easy);
    }
    std::string_view chunk(data, n);
    if (t->success() && *t->on_chunk) {
        // For an empty chunk 0 equals the number of bytes offered, so this does not stop the
        // transfer; the handler is just not called.
        if (n == 0)
            return 0;
        auto r = (*t->on_chunk)(chunk);
        if (!r) {
            t->handler_error = std::move(r).error();
            return 0; // stops the transfer
        }
        return n;
    }
    const size_t limit = t->success() ? t->options->max_body : t->options->max_error_body;
    // The body stays at or below the limit, so the subtraction cannot wrap. With a limit of 10, 8
    // bytes held and a chunk of 5, two bytes are appended and the transfer stops. A success then
    // turns into a body error, while an error response keeps its shortened text.
    if (t->body.size() + n > limit) {
        t->body.append(chunk.substr(0, limit - t->body.size()));
        if (t->success())
            t->body_error = Error::msg(fmt::format("response body exceeded {} bytes", limit));
        else
            t->error_body_cut = true;
        return 0;
    }
    t->body.append(chunk);
    return n;
}

// libcurl calls this during the transfer, also while no data arrives, so a cancel request is
// noticed on a stalled connection. A non-zero result ends the transfer with
// CURLE_ABORTED_BY_CALLBACK.
int on_progress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto *t = static_cast<Transfer *>(user);
    return t->cancelled->load() ? 1 : 0;
}

// Each hop, redirects included: plain http only to a loopback peer.
int on_prereq(void *user, char *primary_ip, char *, int, int) {
    auto *t = static_cast<Transfer *>(user);
    char *scheme = nullptr;
    curl_easy_getinfo(t->easy, CURLINFO_SCHEME, &scheme);
    if (scheme != nullptr && strcasecmp(scheme, "http") == 0 &&
        !is_loopback_ip(primary_ip ? primary_ip : "")) {
        // The abort yields the same libcurl code as a cancellation, so perform needs this flag to
        // choose the message.
        t->plain_http_refused = true;
        return CURL_PREREQFUNC_ABORT;
    }
    return CURL_PREREQFUNC_OK;
}

// Applies the client settings common to every request; fails when libcurl refuses one (for
// example a libcurl without in-memory CA support).
Result<void> apply_settings(CURL *easy, const Client::Settings &s) {
    auto check = [](CURLcode rc, const char *what) -> Result<void> {
        if (rc != CURLE_OK)
            return Error::msg(fmt::format("{}: {}", what, curl_easy_strerror(rc)));
        return {};
    };
    std::string_view roots = s.roots_pem ? std::string_view(*s.roots_pem) : builtin_roots_pem();
    // CURL_BLOB_NOCOPY makes libcurl read the certificates in place, so their bytes must outlive
    // the use of the handle; for configured roots the Settings object sees to that. The cast is
    // needed because the field is not const, though libcurl does not write through it.
    curl_blob blob{const_cast<char *>(roots.data()), roots.size(), CURL_BLOB_NOCOPY};
    Result<void> r;
    // The tests run in order and the first failure ends the chain, leaving its error in r.
    // Clearing the default file and folder keeps the machine's own roots from being added to those
    // in the blob. For host verification 2 is the value that demands a matching name, and
    // any_certificate sets both checks to 0.
    if (!(r = check(curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr), "clearing the CA file")) ||
        !(r = check(curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr), "clearing the CA folder")) ||
        !(r = check(curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob),
                    "installing the root certificates")) ||
        !(r = check(curl_easy_setopt(easy, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2)),
                    "setting TLS 1.2 or later")) ||
        !(r = check(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, s.any_certificate ? 0L : 1L),
                    "setting peer verification")) ||
        !(r = check(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, s.any_certificate ? 0L : 2L),
                    "setting host verification")) ||
        !(r = check(curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https"),
                    "limiting protocols")))
        return r;
    return {};
}

// Tries the settings on a throwaway handle, so an option this libcurl lacks fails in build and not
// at the first request. It also performs the global initialisation, which perform relies on and
// does not repeat.
Result<void> validate_settings(const Client::Settings &s) {
    if (auto loaded = global_init(); !loaded)
        return loaded;
    const curl_version_info_data *info = curl_version_info(CURLVERSION_NOW);
    // Compares the first seven characters: a text such as "OpenSSL/3" passes, while "LibreSSL"
    // does not.
    if (info == nullptr || info->ssl_version == nullptr ||
        std::strncmp(info->ssl_version, "OpenSSL", 7) != 0)
        return Error::msg("libcurl is not built with OpenSSL");
    Easy easy(curl_easy_init());
    if (!easy)
        return Error::msg("libcurl could not create a handle");
    return apply_settings(easy.get(), s);
}

} // namespace

ClientBuilder &ClientBuilder::default_headers(std::vector<Header> headers) {
    headers_ = std::move(headers);
    return *this;
}
ClientBuilder &ClientBuilder::timeout(Milliseconds whole_request) {
    timeout_ = whole_request;
    return *this;
}
ClientBuilder &ClientBuilder::connect_timeout(Milliseconds connect) {
    connect_timeout_ = connect;
    return *this;
}
ClientBuilder &ClientBuilder::max_redirects(long count) {
    max_redirects_ = count;
    return *this;
}

// Turns off both the certificate and the host name check for the requests of the built client,
// redirects included.
ClientBuilder& ClientBuilder::accept_any_certificate() {
    any_certificate_ = true;
    return *this;
}

// Works on copies of the builder's fields, so the builder can be changed and used again without
// touching clients already built.
Result<Client> ClientBuilder::build() const {
    auto s = std::make_shared<Client::Settings>();
    s->headers = headers_;
    s->timeout = timeout_;
    s->connect_timeout = connect_timeout_;
    s->max_redirects = max_redirects_;
    s->any_certificate = any_certificate_;
    s->roots_pem = roots_pem_;
    // perform joins name and value into one line of text. A line break would start another header,
    // a colon would end the name early, and a NUL would cut the line at c_str(). The explicit
    // length 3 keeps that NUL in the search set.
    for (const auto &h : s->headers)
        if (h.name.empty() || h.name.find_first_of(":\r\n") != std::string::npos ||
            h.value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
            return Error::msg("invalid default header");
    if (auto r = validate_settings(*s); !r)
        return std::move(r).error();
    return Client(std::move(s));
}

ClientBuilder client_builder() {
    return ClientBuilder();
}

// Gives "404 Not Found" for 404, and the bare number, such as "299", for a code not in the table.
std::string status_text(long status) {
    const char *reason = nullptr;
    switch (status) {
    case 100:
        reason = "Continue";
        break;
    case 101:
        reason = "Switching Protocols";
        break;
    case 200:
        reason = "OK";
        break;
    case 201:
        reason = "Created";
        break;
    case 202:
        reason = "Accepted";
        break;
    case 203:
        reason = "Non Authoritative Information";
        break;
    case 204:
        reason = "No Content";
        break;
    case 205:
        reason = "Reset Content";
        break;
    case 206:
        reason = "Partial Content";
        break;
    case 300:
        reason = "Multiple Choices";
        break;
    case 301:
        reason = "Moved Permanently";
        break;
    case 302:
        reason = "Found";
        break;
    case 303:
        reason = "See Other";
        break;
    case 304:
        reason = "Not Modified";
        break;
    case 307:
        reason = "Temporary Redirect";
        break;
    case 308:
        reason = "Permanent Redirect";
        break;
    case 400:
        reason = "Bad Request";
        break;
    case 401:
        reason = "Unauthorized";
        break;
    case 402:
        reason = "Payment Required";
        break;
    case 403:
        reason = "Forbidden";
        break;
    case 404:
        reason = "Not Found";
        break;
    case 405:
        reason = "Method Not Allowed";
        break;
    case 406:
        reason = "Not Acceptable";
        break;
    case 407:
        reason = "Proxy Authentication Required";
        break;
    case 408:
        reason = "Request Timeout";
        break;
    case 409:
        reason = "Conflict";
        break;
    case 410:
        reason = "Gone";
        break;
    case 411:
        reason = "Length Required";
        break;
    case 412:
        reason = "Precondition Failed";
        break;
    case 413:
        reason = "Payload Too Large";
        break;
    case 414:
        reason = "URI Too Long";
        break;
    case 415:
        reason = "Unsupported Media Type";
        break;
    case 416:
        reason = "Range Not Satisfiable";
        break;
    case 417:
        reason = "Expectation Failed";
        break;
    case 418:
        reason = "I'm a teapot";
        break;
    case 421:
        reason = "Misdirected Request";
        break;
    case 422:
        reason = "Unprocessable Entity";
        break;
    case 425:
        reason = "Too Early";
        break;
    case 426:
        reason = "Upgrade Required";
        break;
    case 428:
        reason = "Precondition Required";
        break;
    case 429:
        reason = "Too Many Requests";
        break;
    case 431:
        reason = "Request Header Fields Too Large";
        break;
    case 451:
        reason = "Unavailable For Legal Reasons";
        break;
    case 500:
        reason = "Internal Server Error";
        break;
    case 501:
        reason = "Not Implemented";
        break;
    case 502:
        reason = "Bad Gateway";
        break;
    case 503:
        reason = "Service Unavailable";
        break;
    case 504:
        reason = "Gateway Timeout";
        break;
    case 505:
        reason = "HTTP Version Not Supported";
        break;
    case 506:
        reason = "Variant Also Negotiates";
        break;
    case 507:
        reason = "Insufficient Storage";
        break;
    case 508:
        reason = "Loop Detected";
        break;
    case 510:
        reason = "Not Extended";
        break;
    case 511:
        reason = "Network Authentication Required";
        break;
    default:
        break;
    }
    return reason ? fmt::format("{} {}", status, reason) : fmt::format("{}", status);
}

// The Boost.System hook for value() on a failed request; the exception carries the error text but
// not the stage.
void throw_exception_from_error(const Failure &f, const boost::source_location &) {
    throw std::runtime_error(f.error.joined());
}

namespace {

// Runs one request to its end on the calling thread, blocking it. A response with an error status
// such as 404 is still a Response; Failure is for transfers that broke off, and its stage tells
// whether that was before the final headers, in the body or in the caller's handler.
boost::system::result<Response, Failure> perform(const Client::Settings &s, const std::string &url,
                                                 const RequestOptions &options,
                                                 const ChunkHandler &on_chunk,
                                                 const std::atomic<bool> &cancelled) {
    auto send_failure = [](Error e) { return Failure{Failure::Stage::send, std::move(e)}; };
    auto scheme = check_address(url);
    if (!scheme)
        return send_failure(std::move(scheme).error());

    Easy easy(curl_easy_init());
    if (!easy)
        return send_failure(Error::msg("libcurl could not create a handle"));
    CURL *e = easy.get();
    if (auto r = apply_settings(e, s); !r)
        return send_failure(std::move(r).error());

    Slist headers;
    for (const auto &h : s.headers) {
        // Sensitive default headers are dropped when the request asks for it, for instance when
        // the address belongs to another host.
        if (h.sensitive && options.omit_sensitive_headers)
            continue;
        std::string line = h.name + ": " + h.value;
        // The line may be a temporary because libcurl copies it. On failure the old list is
        // untouched and still owned by headers.
        curl_slist *next = curl_slist_append(headers.get(), line.c_str());
        if (next == nullptr)
            return send_failure(Error::msg("out of memory"));
        // Append returns the same head once the list is non-empty, so resetting without releasing
        // first would free the list just extended.
        headers.release();
        headers.reset(next);
    }

    Transfer t;
    t.easy = e;
    t.options = &options;
    t.on_chunk = &on_chunk;
    t.cancelled = &cancelled;
    char errbuf[CURL_ERROR_SIZE] = {};
    // The request's own limit wins over the client's; with neither set 0 is passed, which means no
    // limit on the whole transfer. For the connect timeout below, 0 selects libcurl's default
    // instead.
    const auto whole = options.timeout ? options.timeout : s.timeout;

    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
    // Keeps libcurl from using signals for timeouts, which would disturb the other threads of the
    // process.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, s.max_redirects);
    // A request that starts on https may not be redirected down to http. One that starts on a
    // loopback http address may go to either, with on_prereq checking the peer of each hop.
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, *scheme == "https" ? "https" : "http,https");
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, long(whole ? whole->count() : 0));
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                     long(s.connect_timeout ? s.connect_timeout->count() : 0));
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    // Progress reports are off by default; without this line on_progress would not be called and
    // cancelling would have no effect.
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &on_prereq);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, &t);

    // The callbacks run inside this call on the same thread, so Transfer needs no lock; the cancel
    // flag is atomic because another thread may set it.
    const CURLcode rc = curl_easy_perform(e);

    // The recorded errors are examined before rc, because libcurl reports both as a mere
    // CURLE_WRITE_ERROR and their real cause would be lost.
    if (t.handler_error)
        return Failure{Failure::Stage::handler, std::move(*t.handler_error)};
    if (t.body_error)
        return Failure{Failure::Stage::body, std::move(*t.body_error)};
    // An error body cut at its limit was stopped on purpose, so it counts as a complete response
    // with a shortened body.
    if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && t.error_body_cut)) {
        if (!t.head_done)
            t.status = response_code(e);
        return Response{t.status, std::move(t.body)};
    }
    // The refusal is tested before the cancellation since both end with the same code. The error
    // buffer usually says more than the general text for rc, which serves when the buffer is
    // empty.
    Error err = t.plain_http_refused ? Error::msg("refusing plain http to a non-loopback address")
                : rc == CURLE_ABORTED_BY_CALLBACK && cancelled.load()
                    ? Error::msg("operation cancelled")
                    : Error::msg(errbuf[0] != '\0' ? std::string(errbuf)
                                                   : std::string(curl_easy_strerror(rc)));
    // Once the final headers have been read the failure belongs to the body; before that it counts
    // as a failure to send.
    return Failure{t.head_done ? Failure::Stage::body : Failure::Stage::send, std::move(err)};
}

} // namespace

boost::asio::awaitable<boost::system::result<Response, Failure>>
Client::get(std::string url, RequestOptions options, ChunkHandler on_chunk) const {
    // A named job, not a temporary: g++ 12 may destroy a temporary argument of a coroutine call
    // inside co_await twice.
    auto job = [settings = settings_, url = std::move(url), options,
                on_chunk = std::move(on_chunk)](const std::atomic<bool> &cancelled) {
        return perform(*settings, url, options, on_chunk, cancelled);
    };
    auto result = co_await run_blocking(std::move(job));
    co_return result;
}

} // namespace zuvo::util::http
