#include "startup_env.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

TEST(StartupEnv, DmabufRendererIsDisabledOnlyWhenUnset) {
    struct Case {
        const char* before; // nullptr: unset
        const char* after;
    };
    const Case cases[] = {{nullptr, "1"}, {"0", "0"}, {"", ""}, {"1", "1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before ? c.before : "(unset)");
        if (c.before)
            setenv("WEBKIT_DISABLE_DMABUF_RENDERER", c.before, 1);
        else
            unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
        zuvo::app::apply_webkit_env_defaults();
        const char* v = std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER");
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(std::string(v), c.after);
    }
}
