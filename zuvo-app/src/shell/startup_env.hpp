#pragma once
// Process environment the desktop app sets before any window exists.

namespace zuvo::app {

// Sets WEBKIT_DISABLE_DMABUF_RENDERER to "1" when it is not set at all: the DMA-BUF renderer
// fails on many machines. Sets MALLOC_ARENA_MAX to "2" when unset, for the WebKit processes
// the app starts: their painting and GC threads each took a malloc arena of their own, tens
// of MiB of mostly free memory apiece; the app's own process gets the same bound. A value the
// user set, even an empty one, stays.
void apply_webkit_env_defaults();

} // namespace zuvo::app
