// A machine of its own for installer tests: a root prefix with the system folders, a home, and
// scripted fakes of the outside programs first on PATH, all inside one temporary folder.
#pragma once

#include "install/system.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zuvo::client::testing {

class InstallFixture : public ::testing::Test {
public:
    // Waits up to five seconds for `path` to appear with some content.
    static bool appears(const std::filesystem::path& path) {
        for (int i = 0; i < 500; ++i) {
            if (std::filesystem::exists(path) && !read_file(path).empty())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // The names in `dir`, sorted: shows leftovers of an interrupted write.
    static std::vector<std::string> entries(const std::filesystem::path& dir) {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

protected:
    InstallFixture() {
        namespace fs = std::filesystem;
        fs::create_directories(root() / "usr/local/bin");
        fs::create_directories(root() / "etc/systemd/system");
        fs::create_directories(home());
        fs::create_directories(bin());
        for (const char* name : {"hostname", "which", "getent", "systemctl", "tailscale"})
            add_fake(name);
        answer("hostname", "test-host\n");
        answer("which", "", 1);
        vars_["PATH"] = bin().string();
        vars_["HOME"] = home().string();
    }

    std::filesystem::path root() const { return tmp_.path() / "root"; }
    std::filesystem::path home() const { return tmp_.path() / "home/admin"; }
    std::filesystem::path bin() const { return tmp_.path() / "bin"; }
    std::filesystem::path tmp() const { return tmp_.path(); }
    std::filesystem::path daemon() const { return root() / "usr/local/bin/zuvod"; }
    std::filesystem::path config() const { return home() / ".config/zuvo/config.toml"; }
    std::filesystem::path unit() const { return root() / "etc/systemd/system/zuvod.service"; }

    void add_fake(const std::string& name) {
        std::filesystem::copy_file(ZUVO_TEST_FAKES "/scripted", bin() / name,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    void remove_fake(const std::string& name) { std::filesystem::remove(bin() / name); }

    // Scripts the answer of `name` (of `name arg1` when `arg1` is given).
    void answer(const std::string& name, const std::string& out, int status = 0,
                const std::string& err = "", const std::string& arg1 = "") {
        const std::string base = (bin() / name).string() + (arg1.empty() ? "" : "." + arg1);
        write_file(base + ".out", out);
        write_file(base + ".err", err);
        write_file(base + ".status", std::to_string(status));
    }

    // Each recorded call as "name arg arg ..." (tab-separated in the log, spaces here).
    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        std::istringstream log(read_file(bin() / "calls.log"));
        for (std::string line; std::getline(log, line);) {
            for (auto& c : line)
                if (c == '\t')
                    c = ' ';
            out.push_back(line);
        }
        return out;
    }

    void set_var(const std::string& name, std::optional<std::string> value) {
        if (value)
            vars_[name] = *value;
        else
            vars_.erase(name);
    }

    // A System over this fixture's machine, reading `input` and printing to `out_`.
    install::System system(const std::string& input = "") {
        in_ = std::make_unique<std::istringstream>(input);
        out_.str("");
        auto vars = vars_;
        install::System sys{out_, *in_};
        sys.env = Environment{[vars](const std::string& name) -> std::optional<std::string> {
                                  auto it = vars.find(name);
                                  if (it == vars.end())
                                      return std::nullopt;
                                  return it->second;
                              },
                              []() -> std::optional<std::string> { return std::nullopt; }};
        sys.root = root();
        sys.limits.query = std::chrono::seconds(5);
        sys.limits.systemctl = std::chrono::seconds(5);
        sys.limits.cert = std::chrono::seconds(5);
        return sys;
    }

    std::string output() const { return out_.str(); }

private:
    TempDir tmp_;
    std::map<std::string, std::string> vars_;
    std::ostringstream out_;
    std::unique_ptr<std::istringstream> in_;
};

} // namespace zuvo::client::testing
