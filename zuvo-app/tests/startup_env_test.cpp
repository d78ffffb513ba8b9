/*
 * Checks which environment defaults are filled in at startup and when hardware GL is reported.
 * Both answers depend on state outside the functions, so EnvScope puts a variable into a known
 * condition and DriFolder builds a throwaway device folder, each undoing its work in its
 * destructor. Environment changes affect the whole process, so no other thread may read or write
 * the environment while these tests run.
 */
#include "shell/startup_env.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace startup_env_test {

// Sets or unsets (nullptr) a variable for one scope, restoring it after.
struct EnvScope {
    std::string name;
    // Meaningful only when had is true; the flag keeps a variable that was unset apart from one
    // that was set to an empty value.
    std::string old;
    bool had;
    EnvScope(const char* n, const char* value) : name(n) {
        // The old value must be copied before the change below, since setenv and unsetenv may
        // invalidate the pointer that getenv returned.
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

// A folder standing in for /dev/dri, holding the named (empty) files; removed with the scope.
struct DriFolder {
    std::filesystem::path path;
    explicit DriFolder(const std::vector<const char*>& names) {
        // The process id keeps test programs running at the same time apart, and the counter
        // separates folders made within one process.
        path = std::filesystem::temp_directory_path() /
               ("zuvo-dri-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
        std::filesystem::create_directories(path);
        for (const char* n : names)
            std::ofstream(path / n).put('\0');
    }
    ~DriFolder() {
        // With an error code, remove_all reports filesystem errors instead of throwing, which in a
        // destructor would end the program.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    static int& counter() {
        static int n = 0;
        return n;
    }
};

} // namespace startup_env_test
using namespace startup_env_test;

TEST(StartupEnv, DefaultsAreSetOnlyWhenUnset) {
    struct Case {
        const char* before; // nullptr: unset
        const char* after;
    };
    // A value already present is kept, and only the nullptr rows receive the default. For
    // MALLOC_ARENA_MAX, unset becomes 2 while 8 stays 8.
    const Case dmabuf[] = {{nullptr, "1"}, {"0", "0"}, {"", ""}, {"1", "1"}};
    const Case arenas[] = {{nullptr, "2"}, {"8", "8"}, {"", ""}};
    const Case cpu_painting[] = {{nullptr, "1"}, {"0", "0"}, {"", ""}};
    for (const auto& [name, cases] :
         {std::pair{"WEBKIT_DISABLE_DMABUF_RENDERER", std::span<const Case>(dmabuf)},
          std::pair{"MALLOC_ARENA_MAX", std::span<const Case>(arenas)},
          std::pair{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", std::span<const Case>(cpu_painting)}}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(name) + "=" + (c.before ? c.before : "(unset)"));
            EnvScope scope(name, c.before);
            // False means there is no hardware GL, the case in which CPU painting gets its
            // default.
            zuvo::app::apply_webkit_env_defaults(false);
            const char* v = std::getenv(name);
            // Leaves the test before a null pointer could be turned into a std::string below.
            ASSERT_NE(v, nullptr);
            EXPECT_EQ(std::string(v), c.after);
        }
    }
    // With a GPU, WebKit's own choice of painting stays.
    EnvScope scope("WEBKIT_SKIA_ENABLE_CPU_RENDERING", nullptr);
    zuvo::app::apply_webkit_env_defaults(true);
    EXPECT_EQ(std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING"), nullptr);
}

TEST(StartupEnv, HardwareGlNeedsARenderNodeAndNoSoftwareRequest) {
    struct Case {
        const char* name;
        std::vector<const char*> files;
        const char* always_software; // nullptr: unset
        const char* gallium;         // nullptr: unset
        bool hardware;
    };
    // Hardware needs a render node and no request for software from either variable.
    // LIBGL_ALWAYS_SOFTWARE set to 0 counts as no request, and card0 alone is not enough.
    const Case cases[] = {
        {"render node", {"card0", "renderD128"}, nullptr, nullptr, true},
        {"no nodes", {}, nullptr, nullptr, false},
        {"display node only", {"card0"}, nullptr, nullptr, false},
        {"software asked", {"renderD128"}, "1", nullptr, false},
        {"software explicitly not asked", {"renderD128"}, "0", nullptr, true},
        {"software variable empty", {"renderD128"}, "", nullptr, true},
        {"llvmpipe driver", {"renderD128"}, nullptr, "llvmpipe", false},
        {"softpipe driver", {"renderD128"}, nullptr, "softpipe", false},
        {"hardware gallium driver", {"renderD128"}, nullptr, "radeonsi", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EnvScope software("LIBGL_ALWAYS_SOFTWARE", c.always_software);
        EnvScope gallium("GALLIUM_DRIVER", c.gallium);
        // Holds just this row's files, so the graphics devices of the machine running the test
        // have no influence.
        DriFolder dri(c.files);
        EXPECT_EQ(zuvo::app::hardware_gl(dri.path.string()), c.hardware);
    }
    // Both variables are cleared so that the false below comes from the absent folder and not from
    // a software request inherited from the caller's environment.
    EnvScope software("LIBGL_ALWAYS_SOFTWARE", nullptr);
    EnvScope gallium("GALLIUM_DRIVER", nullptr);
    EXPECT_FALSE(zuvo::app::hardware_gl("/nonexistent-zuvo-dri-folder"));
}
