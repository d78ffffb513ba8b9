/*
 * Applies environment defaults that yield to values already present, and probes for a render node
 * this process can use.
 */
#include "startup_env.hpp"

#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace zuvo::app {

void apply_webkit_env_defaults() {
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    if (!std::getenv("MALLOC_ARENA_MAX")) {
        setenv("MALLOC_ARENA_MAX", "2", 0);
        // glibc reads MALLOC_ARENA_MAX only at process start, so the setenv reaches child
        // processes and this call bounds the running one.
        mallopt(M_ARENA_MAX, 2);
    }
}

bool software_gl(const std::string& dri_dir) {
    if (const char* v = std::getenv("LIBGL_ALWAYS_SOFTWARE"); v && *v && std::string_view(v) != "0")
        return true;
    std::error_code ec;
    // A missing directory sets ec and yields the end iterator, so the loop is skipped and the
    // answer is true.
    for (const auto& entry : std::filesystem::directory_iterator(dri_dir, ec)) {
        const auto name = entry.path().filename().string();
        if (name.starts_with("renderD") && access(entry.path().c_str(), R_OK | W_OK) == 0)
            return false;
    }
    return true;
}

} // namespace zuvo::app
