/*
 * Sets environment defaults, which child processes inherit and which must therefore be in place
 * before those start, and judges from the environment and a device folder whether GL has a GPU.
 */
#include "shell/startup_env.hpp"

#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace zuvo::app {

void apply_webkit_env_defaults(bool gpu) {
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    if (!gpu)
        setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
    if (!std::getenv("MALLOC_ARENA_MAX")) {
        // glibc reads this variable only as a process starts, so it reaches the children alone;
        // mallopt applies the bound here.
        setenv("MALLOC_ARENA_MAX", "2", 0);
        mallopt(M_ARENA_MAX, 2);
    }
}

bool hardware_gl(const std::string& dri_dir) {
    if (const char* v = std::getenv("LIBGL_ALWAYS_SOFTWARE"); v && *v && std::string_view(v) != "0")
        return false;
    if (const char* v = std::getenv("GALLIUM_DRIVER")) {
        const std::string_view driver(v);
        if (driver == "llvmpipe" || driver == "softpipe" || driver == "swr" || driver == "lavapipe")
            return false;
    }
    // With the error code, a missing or unreadable folder gives an empty loop, hence false,
    // instead of an exception.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dri_dir, ec)) {
        if (entry.path().filename().string().starts_with("renderD") &&
            access(entry.path().c_str(), R_OK | W_OK) == 0)
            return true;
    }
    return false;
}

} // namespace zuvo::app
