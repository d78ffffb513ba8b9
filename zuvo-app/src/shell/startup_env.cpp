#include "shell/startup_env.hpp"

#include <malloc.h>

#include <cstdlib>

namespace zuvo::app {

void apply_webkit_env_defaults() {
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    if (!std::getenv("MALLOC_ARENA_MAX")) {
        setenv("MALLOC_ARENA_MAX", "2", 0);
        mallopt(M_ARENA_MAX, 2);
    }
}

} // namespace zuvo::app
