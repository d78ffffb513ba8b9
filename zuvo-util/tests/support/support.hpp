// Helpers shared by the utility library's tests: temporary folders, a test CA, the loopback HTTP
// server, a capturing log sink and running a check in a child process.
#pragma once

#include <zuvo/util/http.hpp>

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zuvo::util::http {
// Test builds only: a builder that trusts `pem` instead of the compiled-in roots.
struct TestTrust {
    static ClientBuilder trust_only(ClientBuilder base, std::string pem);
};
} // namespace zuvo::util::http

namespace zuvo::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path &path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Writes ca.pem, server.pem (for 127.0.0.1 and localhost) and server.key into `dir`; returns the
// CA certificate as PEM.
std::string make_test_ca(const std::filesystem::path &dir);

// The Node test server (testing/http-server/server.js), serving files from `root`.
class TestServer {
public:
    TestServer(const std::filesystem::path &root, const std::filesystem::path &cert_dir);
    ~TestServer();
    std::string http_url(const std::string &path) const;
    std::string https_url(const std::string &path) const;

private:
    int pid_ = -1;
    int stdin_fd_ = -1;
    int http_port_ = 0;
    int https_port_ = 0;
};

// Records every log message while installed as the default logger.
class CaptureSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<std::string> messages() {
        std::lock_guard lock(mutex_);
        return messages_;
    }

protected:
    void sink_it_(const spdlog::details::log_msg &msg) override {
        messages_.emplace_back(msg.payload.data(), msg.payload.size());
    }
    void flush_() override {}

private:
    std::vector<std::string> messages_;
};

// Installs a capturing default logger for the life of the object.
class CapturedLog {
public:
    CapturedLog();
    ~CapturedLog();
    std::vector<std::string> messages() { return sink_->messages(); }

private:
    std::shared_ptr<CaptureSink> sink_;
    std::shared_ptr<spdlog::logger> previous_;
};

// Runs `body` in a forked child; returns what it reported ("" when all its checks held).
std::string in_child(const std::function<std::string()> &body);

// Runs the program at `path` with exactly `argv` (which may be empty) to its end; returns its wait
// status. Standard error goes to `stderr_file`.
int run_program(const std::string &path, const std::vector<std::string> &argv,
                const std::vector<std::string> &env, const std::filesystem::path &stderr_file);

std::string read_file(const std::filesystem::path &p);
void write_file(const std::filesystem::path &p, const std::string &content);

// A release key pair made for one test (Ed25519, with OpenSSL): its public key in base64, and
// base64 signatures over given bytes.
class TestReleaseKey {
public:
    TestReleaseKey();
    ~TestReleaseKey();
    TestReleaseKey(const TestReleaseKey &) = delete;
    TestReleaseKey &operator=(const TestReleaseKey &) = delete;
    const std::string &public_key() const { return public_b64_; }
    std::string sign(std::string_view data) const;

private:
    void *key_ = nullptr; // EVP_PKEY
    std::string public_b64_;
};

// Texts that trouble a writer of quoted values: backslashes, escapes spelt out, quotes, comment and
// table marks, non-ASCII, every control character, trailing space and the empty text.
std::vector<std::string> awkward_texts();

} // namespace zuvo::test
