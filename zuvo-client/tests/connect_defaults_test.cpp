// What a command's connection runs with when nothing overrides it, and TLS kept across a
// leader redirect.
#include "connection/connect.hpp"
#include "support/fake_daemon.hpp"
#include "support/support.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

namespace zuvo::client::connect {
namespace connect_defaults_test {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Runs `a` to its end; its result need not be default-constructible.
template <class T> T run(asio::awaitable<T> a) {
    asio::io_context io;
    auto f = asio::co_spawn(
        io, [&]() -> asio::awaitable<std::optional<T>> { co_return co_await std::move(a); }(),
        asio::use_future);
    io.run();
    return std::move(*f.get());
}

TEST(ConnectDefaults, DeadlinesAndMessageBound) {
    const Limits limits;
    EXPECT_EQ(limits.connect, 30s);
    EXPECT_EQ(limits.reply, 30s);
    EXPECT_EQ(limits.max_message, std::uint64_t{256} * 1024 * 1024);
    EXPECT_EQ(ws::Options{}.open_deadline, 30s);
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// The daemon first reached (over TLS, found on the way) names a leader that speaks only plain
// ws: the leader is tried over TLS only, so the command fails rather than send its token in
// the clear.
TEST(ConnectRedirect, FromTlsIsNeverFollowedWithoutTls) {
    test::TempDir tmp;
    const auto certs = tmp.path() / "certs";
    for (const char* dir : {"certs", "leader", "follower"})
        std::filesystem::create_directories(tmp.path() / dir);
    test::make_test_ca(certs);
    ScopedEnv trust("SSL_CERT_FILE", (certs / "ca.pem").string());
    test::FakeDaemon leader(tmp.path() / "leader", R"({"connections": [[{"auth": {}}]]})");
    test::FakeDaemon follower(
        tmp.path() / "follower",
        fmt::format(R"({{"connections": [[{{"expect": "auth"}},)"
                    R"( {{"send": {{"type": "redirect", "leader_address": "127.0.0.1:{}"}}}}]]}})",
                    leader.port()),
        certs);
    Limits limits;
    limits.connect = 5s;
    limits.reply = 5s;
    auto r =
        run(try_connect_any({fmt::format("127.0.0.1:{}", follower.port())}, "t0k", false, limits));
    ASSERT_FALSE(r) << "connected to " << r->address;
    const std::string text = r.error().message();
    EXPECT_NE(text.find(fmt::format("redirected to 127.0.0.1:{}", leader.port())),
              std::string::npos)
        << text;
    EXPECT_EQ(follower.finish(), 0) << follower.errors();
}

} // namespace
} // namespace zuvo::client::connect
