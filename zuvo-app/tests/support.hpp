// What the app's tests share: a private temporary folder and a fake host.
#pragma once

#include "commands/command_invoker.hpp"
#include "local/host.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace zuvo::app::testing {

namespace fs = std::filesystem;

// A fresh folder under the temporary directory, removed with everything in it.
class TempDir {
public:
    TempDir() {
        std::string templ = (fs::temp_directory_path() / "zuvo-app-test-XXXXXX").string();
        path_ = ::mkdtemp(templ.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& rel) const { return path_ / rel; }

private:
    fs::path path_;
};

inline std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void spit(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Base64 text of `bytes` zero bytes: canonical with its pad characters, or the same text with them
// left off (which decodes to the same length but is refused as "Invalid padding").
inline std::string zero_base64(std::size_t bytes, bool padded) {
    std::string text(bytes / 3 * 4, 'A');
    if (bytes % 3 != 0)
        text += bytes % 3 == 1 ? (padded ? "AA==" : "AA") : (padded ? "AAA=" : "AAA");
    return text;
}

inline unsigned mode_of(const fs::path& p) {
    return static_cast<unsigned>(fs::status(p).permissions()) & 0777;
}

// The reply a command call left in `got`, and a test failure naming the command when it left none.
inline CommandReply reply_of(const std::string& name, std::optional<CommandReply>& got) {
    EXPECT_TRUE(got) << name << " never answered";
    return got.value_or(CommandReply::failure("<no reply>"));
}

// The error text of a reply that should be a failure ("" and a test failure when it succeeded).
inline std::string failure_text(const CommandReply& r) {
    EXPECT_FALSE(r.ok) << boost::json::serialize(r.value);
    return r.ok ? "" : std::string(r.value.as_string());
}

// A host whose environment, home, files, program starts and clock are all the test's.
struct FakeHost {
    std::map<std::string, std::string> env;
    std::optional<fs::path> home;
    std::set<std::string> existing;              // paths that count as existing
    std::set<std::string> startable{"xdg-open"}; // programs that can be started
    std::chrono::system_clock::time_point now{
        std::chrono::sys_days{std::chrono::year{2026} / 12 / 16}};
    struct Spawned {
        std::string program, arg;
    };
    std::shared_ptr<std::vector<Spawned>> spawned = std::make_shared<std::vector<Spawned>>();

    Host host() const {
        Host h;
        h.env = [env = env](std::string_view name) -> std::optional<std::string> {
            auto it = env.find(std::string(name));
            if (it == env.end())
                return std::nullopt;
            return it->second;
        };
        h.home = [home = home] { return home; };
        h.path_exists = [existing = existing](const fs::path& p) {
            return existing.contains(p.string());
        };
        h.spawn_detached = [startable = startable,
                            spawned = spawned](const std::string& program,
                                               const std::string& arg) -> util::Result<void> {
            if (!startable.contains(program))
                return util::Error::from_errno(ENOENT);
            spawned->push_back({program, arg});
            return {};
        };
        h.now = [now = now] { return now; };
        return h;
    }
};

} // namespace zuvo::app::testing
