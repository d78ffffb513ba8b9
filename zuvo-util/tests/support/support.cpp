// Test helpers: temporary folders, test CA, Node server process, log capture, child processes.
#include "support/support.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <spdlog/spdlog.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

// POSIX leaves this declaration to the program. The Node server is started with it and so inherits
// the whole test environment.
extern char **environ;

namespace zuvo::util::http {
ClientBuilder TestTrust::trust_only(ClientBuilder base, std::string pem) {
    base.roots_pem_ = std::make_shared<const std::string>(std::move(pem));
    return base;
}
} // namespace zuvo::util::http

namespace zuvo::test {

namespace fs = std::filesystem;

// mkdtemp fills in the X's in place, so it needs a writable string, and path_ can be set only
// after the call.
TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "zuvo-util-test-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    // The error_code overload keeps the destructor from throwing; a folder that cannot be removed
    // is left behind.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

// A file that cannot be opened reads as an empty text, so callers cannot tell a missing file from
// an empty one.
std::string read_file(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces the whole content. The parent folder must exist, as a failed open also ends in the
// exception below.
void write_file(const fs::path &p, const std::string &content) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out)
        throw std::runtime_error("cannot write " + p.string());
}

namespace {

void check(bool ok, const char *what) {
    if (!ok)
        throw std::runtime_error(std::string("test CA: ") + what);
}

// `value` is in OpenSSL's configuration syntax. The context supplies both certificates, from which
// values such as "hash" and "keyid" are worked out. X509_add_ext stores a copy, so the extension
// is freed here.
void add_ext(X509 *cert, X509 *issuer, int nid, const char *value) {
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// Without an issuer this makes a self-signed CA certificate, otherwise a server certificate signed
// with `signer`. The caller owns the result and frees it with X509_free.
X509 *make_cert(EVP_PKEY *key, EVP_PKEY *signer, X509 *issuer, const char *cn, long serial) {
    X509 *x = X509_new();
    // Version numbers are stored less one, so 2 means X.509 v3, the version that allows
    // extensions.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
    // Starting an hour in the past tolerates small clock differences; the certificate ends a day
    // from now.
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 24 * 3600);
    // The key must be set before the extensions, because the subject key identifier is a hash of
    // it.
    X509_set_pubkey(x, key);
    X509_NAME *name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>(cn), -1, -1, 0);
    X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name);
    X509 *iss = issuer ? issuer : x;
    add_ext(x, iss, NID_subject_key_identifier, "hash");
    if (issuer == nullptr) {
        add_ext(x, iss, NID_basic_constraints, "critical,CA:TRUE");
        add_ext(x, iss, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        // Copied from the issuer's subject key identifier, so the CA certificate must be complete
        // before a server certificate is made from it.
        add_ext(x, iss, NID_authority_key_identifier, "keyid");
        add_ext(x, iss, NID_basic_constraints, "CA:FALSE");
        add_ext(x, iss, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
        add_ext(x, iss, NID_ext_key_usage, "serverAuth");
    }
    // Signing comes last because the signature covers every field set above. X509_sign returns the
    // signature's size, or 0 on failure.
    check(X509_sign(x, signer, EVP_sha256()) > 0, "sign");
    return x;
}

std::string cert_pem(X509 *x) {
    BIO *bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, x);
    char *data = nullptr;
    // The pointer refers to memory owned by the BIO and is not terminated, so the text is copied
    // by length before BIO_free.
    long n = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    return out;
}

std::string key_pem(EVP_PKEY *k) {
    BIO *bio = BIO_new(BIO_s_mem());
    // No cipher and no passphrase are given, so the key is written unencrypted and the server can
    // load it without a prompt.
    PEM_write_bio_PrivateKey(bio, k, nullptr, nullptr, 0, nullptr, nullptr);
    char *data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    return out;
}

} // namespace

std::string make_test_ca(const fs::path &dir) {
    EVP_PKEY *ca_key = EVP_EC_gen("P-256");
    EVP_PKEY *server_key = EVP_EC_gen("P-256");
    check(ca_key && server_key, "key generation");
    // The CA's own key also signs it. It is made first because the server certificate takes its
    // issuer name and key identifier from it.
    X509 *ca = make_cert(ca_key, ca_key, nullptr, "zuvo test CA", 1);
    X509 *server = make_cert(server_key, ca_key, ca, "127.0.0.1", 2);
    std::string ca_text = cert_pem(ca);
    write_file(dir / "ca.pem", ca_text);
    write_file(dir / "server.pem", cert_pem(server));
    write_file(dir / "server.key", key_pem(server_key));
    X509_free(server);
    X509_free(ca);
    EVP_PKEY_free(server_key);
    EVP_PKEY_free(ca_key);
    return ca_text;
}

// Returns only after the server has printed its ports, so the URLs can be used as soon as the
// object exists.
TestServer::TestServer(const fs::path &root, const fs::path &cert_dir) {
    int in_pipe[2];
    int out_pipe[2];
    // Close-on-exec keeps the original pipe ends out of the child, while the copies made by dup2
    // as 0 and 1 stay open. Otherwise the child would hold the write end of its own input and
    // never see it close.
    if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    std::string script = ZUVO_TEST_HTTP_SERVER;
    std::string r = root.string();
    std::string c = cert_dir.string();
    const char *argv[] = {"node", script.c_str(), r.c_str(), c.c_str(), nullptr};
    pid_t pid = 0;
    int rc =
        ::posix_spawnp(&pid, "node", &actions, nullptr, const_cast<char *const *>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    // posix_spawnp returns the error number itself and does not report through errno.
    if (rc != 0)
        throw std::runtime_error("cannot start node");
    pid_ = pid;
    stdin_fd_ = in_pipe[1];

    // The server's first output line carries the ports. End of file also stops the loop, so a
    // server that exits early leaves a short line that fails the parse below.
    std::string line;
    char ch;
    while (::read(out_pipe[0], &ch, 1) == 1 && ch != '\n')
        line += ch;
    ::close(out_pipe[0]);
    // Accepts the two keys in either order: {"http":8080,"https":8443} fills both ports at the
    // first attempt, and the reverse order at the second.
    if (std::sscanf(line.c_str(), "{\"http\":%d,\"https\":%d}", &http_port_, &https_port_) != 2 &&
        std::sscanf(line.c_str(), "{\"https\":%d,\"http\":%d}", &https_port_, &http_port_) != 2)
        throw std::runtime_error("test server did not start: " + line);
}

TestServer::~TestServer() {
    if (stdin_fd_ >= 0)
        ::close(stdin_fd_);
    // The check matters because kill with -1 would signal every process the user may reach.
    // Waiting afterwards reaps the child, so it is gone when the destructor returns.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

std::string TestServer::http_url(const std::string &path) const {
    return "http://127.0.0.1:" + std::to_string(http_port_) + path;
}

std::string TestServer::https_url(const std::string &path) const {
    return "https://127.0.0.1:" + std::to_string(https_port_) + path;
}

CapturedLog::CapturedLog()
    : sink_(std::make_shared<CaptureSink>()), previous_(spdlog::default_logger()) {
    auto logger = std::make_shared<spdlog::logger>("capture", sink_);
    // At trace level the logger filters nothing out before it reaches the sink.
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(logger);
}

// Puts back the logger found at construction, so nested objects must end in reverse order of
// creation.
CapturedLog::~CapturedLog() {
    spdlog::set_default_logger(previous_);
}

std::string in_child(const std::function<std::string()> &body) {
    int fds[2];
    if (::pipe(fds) != 0)
        return "pipe failed";
    // Only the forking thread exists in the child, so `body` must not rely on other threads or on
    // locks they held. The child leaves through _exit, which skips exit handlers and does not
    // flush stdio buffers copied from the parent.
    pid_t pid = ::fork();
    if (pid < 0)
        return "fork failed";
    if (pid == 0) {
        ::close(fds[0]);
        std::string report;
        try {
            report = body();
        } catch (const std::exception &e) {
            report = std::string("exception: ") + e.what();
        }
        (void)!::write(fds[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    // Reads to end of file before waiting. A child with a report larger than the pipe's buffer
    // would otherwise block in write while the parent waits for it.
    std::string report;
    char buf[512];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
        report.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A crash may leave the report empty, which would count as success, so this adds text to it.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        report += " (child did not exit cleanly)";
    return report;
}

// `path` is used as given, without a search, and the child sees only the variables in `env`.
int run_program(const std::string &path, const std::vector<std::string> &argv,
                const std::vector<std::string> &env, const fs::path &stderr_file) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // These arrays borrow the strings' storage, which outlives the spawn call. The closing null
    // marks the end, so an empty `argv` becomes an array of just that null.
    std::vector<char *> a;
    for (const auto &s : argv)
        a.push_back(const_cast<char *>(s.c_str()));
    a.push_back(nullptr);
    std::vector<char *> e;
    for (const auto &s : env)
        e.push_back(const_cast<char *>(s.c_str()));
    e.push_back(nullptr);
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, a.data(), e.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error("cannot start " + path);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

namespace {

std::string base64_of(const unsigned char *data, std::size_t len) {
    // Every 3 input bytes, or part of them, become 4 characters, and EVP_EncodeBlock also writes a
    // terminating zero. For 32 bytes that is 4 * 11 + 1 = 45; the returned count of 44 then drops
    // the zero.
    std::string out(4 * ((len + 2) / 3) + 1, '\0');
    const int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()), data, static_cast<int>(len));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

} // namespace

TestReleaseKey::TestReleaseKey() {
    EVP_PKEY *key = nullptr;
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    if (!ctx || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &key) != 1)
        throw std::runtime_error("could not make an Ed25519 key");
    EVP_PKEY_CTX_free(ctx);
    key_ = key;
    unsigned char pub[32];
    std::size_t len = sizeof pub;
    if (EVP_PKEY_get_raw_public_key(key, pub, &len) != 1 || len != 32)
        throw std::runtime_error("could not read the Ed25519 public key");
    public_b64_ = base64_of(pub, len);
}

TestReleaseKey::~TestReleaseKey() {
    EVP_PKEY_free(static_cast<EVP_PKEY *>(key_));
}

// Ed25519 does its own hashing, so no digest is named and the data must be signed in one call. The
// signature is 64 bytes, or 88 characters in base64.
std::string TestReleaseKey::sign(std::string_view data) const {
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    unsigned char sig[64];
    std::size_t len = sizeof sig;
    if (!ctx ||
        EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, static_cast<EVP_PKEY *>(key_)) != 1 ||
        EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char *>(data.data()),
                       data.size()) != 1)
        throw std::runtime_error("could not sign");
    EVP_MD_CTX_free(ctx);
    return base64_of(sig, len);
}

std::vector<std::string> awkward_texts() {
    // Holds 0x01 to 0x1f and 0x7f, 32 characters in all; the zero byte is left out.
    std::string every_control;
    for (int c = 1; c < 0x20; ++c)
        every_control += static_cast<char>(c);
    every_control += '\x7f';
    return {
        "C:\\Users\\ana\\",
        "\\",
        "a\\nb",
        "\\u0041",
        "say \"hi\"",
        "\"\"\"",
        "'single'",
        "#not a comment",
        "= [x]",
        "é ü 日本 🙂 \u00a0",
        "\xc2\x85 next line",
        every_control,
        "trailing space ",
        "",
    };
}

} // namespace zuvo::test
