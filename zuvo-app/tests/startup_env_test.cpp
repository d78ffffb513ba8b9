#include "shell/startup_env.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <span>
#include <string>
#include <utility>

namespace startup_env_test {

// Sets or unsets (nullptr) a variable for one scope, restoring it after.
struct EnvScope {
    std::string name;
    std::string old;
    bool had;
    EnvScope(const char* n, const char* value) : name(n) {
        const char* v = std::getenv(n);
        had = v != nullptr;
        if (had)
            old = v;
        if (value)
            setenv(n, value, 1);
        else
            unsetenv(n);
    }
    ~EnvScope() {
        if (had)
            setenv(name.c_str(), old.c_str(), 1);
        else
            unsetenv(name.c_str());
    }
};

} // namespace
using namespace startup_env_test;

TEST(StartupEnv, DefaultsAreSetOnlyWhenUnset) {
    struct Case {
        const char* before; // nullptr: unset
        const char* after;
    };
    const Case dmabuf[] = {{nullptr, "1"}, {"0", "0"}, {"", ""}, {"1", "1"}};
    const Case arenas[] = {{nullptr, "2"}, {"8", "8"}, {"", ""}};
    for (const auto& [name, cases] :
         {std::pair{"WEBKIT_DISABLE_DMABUF_RENDERER", std::span<const Case>(dmabuf)},
          std::pair{"MALLOC_ARENA_MAX", std::span<const Case>(arenas)}}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(name) + "=" + (c.before ? c.before : "(unset)"));
            EnvScope scope(name, c.before);
            zuvo::app::apply_webkit_env_defaults();
            const char* v = std::getenv(name);
            ASSERT_NE(v, nullptr);
            EXPECT_EQ(std::string(v), c.after);
        }
    }
}
