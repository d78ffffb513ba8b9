#pragma once
// Process environment the desktop app sets before any window exists, and what it tells of the
// machine's GL.

#include <string>

namespace zuvo::app {

// Sets WEBKIT_DISABLE_DMABUF_RENDERER to "1" when it is not set at all: the DMA-BUF renderer
// fails on many machines. Sets MALLOC_ARENA_MAX to "2" when unset, for the WebKit processes
// the app starts: their painting and GC threads each took a malloc arena of their own, tens
// of MiB of mostly free memory apiece; the app's own process gets the same bound. A value the
// user set, even an empty one, stays. Without a GPU (`gpu` false) sets
// WEBKIT_SKIA_ENABLE_CPU_RENDERING to "1" when unset: WebKit then paints with the CPU rather
// than through GL on Mesa's software rasteriser, whose painting threads crashed the web process
// and cost more CPU for the same frames.
void apply_webkit_env_defaults(bool gpu);

// Whether GL drawing can run on a GPU here: a render node (`renderD*` in `dri_dir`) that this
// process may open for reading and writing, and neither LIBGL_ALWAYS_SOFTWARE (set, not "0")
// nor GALLIUM_DRIVER naming one of Mesa's software rasterisers asks for software.
bool hardware_gl(const std::string& dri_dir = "/dev/dri");

} // namespace zuvo::app
