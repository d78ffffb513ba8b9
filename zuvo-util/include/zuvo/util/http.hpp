// The HTTP client of the update paths: libcurl with the compiled-in root set, run on the
// blocking pool.
#pragma once

#include <zuvo/util/error.hpp>

#include <boost/asio/awaitable.hpp>
#include <boost/system/result.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuvo::util::http {

using Milliseconds = std::chrono::milliseconds;

struct Header {
    std::string name;
    std::string value;
    bool sensitive = false; // never shown in logs or debug output
};

class Client;
struct TestTrust; // test builds only: lets a test trust its own CA

// The settings of a client before it is built. Made by client_builder(): TLS 1.2 or later, only
// the compiled-in public roots, at most 10 redirects, no time limit.
class ClientBuilder {
public:
    ClientBuilder &default_headers(std::vector<Header> headers);
    ClientBuilder &timeout(Milliseconds whole_request);
    ClientBuilder &connect_timeout(Milliseconds connect);
    ClientBuilder &max_redirects(long count);
    // Checks neither the server's certificate chain nor its host name. Only for requests that
    // send nothing secret and whose answer decides nothing that matters (a daemon telling its
    // name during discovery).
    ClientBuilder &accept_any_certificate();
    Result<Client> build() const;

private:
    friend ClientBuilder client_builder();
    friend struct TestTrust;
    ClientBuilder() = default;

    std::vector<Header> headers_;
    std::optional<Milliseconds> timeout_;
    std::optional<Milliseconds> connect_timeout_;
    long max_redirects_ = 10;
    bool any_certificate_ = false;
    std::shared_ptr<const std::string> roots_pem_; // empty: the compiled-in roots
};

ClientBuilder client_builder();

// "404 Not Found": the status with its standard reason phrase ("599" alone when it has none).
std::string status_text(long status);

struct Response {
    long status = 0;
    std::string body; // the body, unless it was handed to a chunk handler
};

// Why a request failed: before a response arrived, while reading its body, or because the
// caller's chunk handler refused a chunk (its error is returned unchanged).
struct Failure {
    enum class Stage { send, body, handler };
    Stage stage = Stage::send;
    Error error;
};

[[noreturn]] void throw_exception_from_error(const Failure &f, const boost::source_location &loc);

struct RequestOptions {
    std::optional<Milliseconds> timeout;     // replaces the client's whole-request limit
    std::size_t max_body = 64 * 1024 * 1024; // ceiling of a collected body
    std::size_t max_error_body = 64 * 1024;  // collected body of a non-2xx response, cut here
    // Called once the final response's head was read, before its body: the status and the
    // body's length when the server gave one.
    std::function<void(long status, std::optional<std::uint64_t> length)> on_head;
    // Leaves out the client's sensitive default headers (a credential meant for another host).
    bool omit_sensitive_headers = false;
};

// Receives each body chunk of a 2xx response, in order, on a blocking-pool thread; an error
// stops the transfer. A non-2xx response body is collected into Response::body instead.
using ChunkHandler = std::function<Result<void>(std::string_view chunk)>;

// A built client. Cheap to copy; copies share the settings; any number of requests may run at
// once. Plain http:// is refused unless the address is a loopback one, and a redirect never
// leaves https.
class Client {
public:
    boost::asio::awaitable<boost::system::result<Response, Failure>>
    get(std::string url, RequestOptions options = {}, ChunkHandler on_chunk = {}) const;

    struct Settings;

private:
    friend class ClientBuilder;
    explicit Client(std::shared_ptr<const Settings> s) : settings_(std::move(s)) {}
    std::shared_ptr<const Settings> settings_;
};

// The compiled-in root certificates, PEM.
std::string_view builtin_roots_pem();

} // namespace zuvo::util::http
