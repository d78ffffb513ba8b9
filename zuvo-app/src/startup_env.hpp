#pragma once
// Process environment the desktop app sets before any window exists.

namespace zuvo::app {

// Sets WEBKIT_DISABLE_DMABUF_RENDERER to "1" when it is not set at all: the DMA-BUF renderer
// fails on many machines. A value the user set, even an empty one, stays.
void apply_webkit_env_defaults();

} // namespace zuvo::app
