#include "startup_env.hpp"

#include <cstdlib>

namespace zuvo::app {

void apply_webkit_env_defaults() {
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
}

} // namespace zuvo::app
