#pragma once
// Process environment the desktop app sets before any window exists.

#include <string>

namespace zuvo::app {

// Sets WEBKIT_DISABLE_DMABUF_RENDERER to "1" when it is not set at all: the DMA-BUF renderer
// fails on many machines. Sets MALLOC_ARENA_MAX to "2" when unset, for the WebKit processes
// the app starts: their painting and GC threads each took a malloc arena of their own, tens
// of MiB of mostly free memory apiece; the app's own process gets the same bound. A value the
// user set, even an empty one, stays.
void apply_webkit_env_defaults();

// Whether OpenGL here is drawn by the CPU: LIBGL_ALWAYS_SOFTWARE asks for it, or no render
// node under `dri_dir` can be opened (Mesa then falls back to its software rasteriser).
// Compositing web content through a software GL costs the web process about as much memory
// as the page itself, and draws no faster than painting without it.
bool software_gl(const std::string& dri_dir = "/dev/dri");

} // namespace zuvo::app
