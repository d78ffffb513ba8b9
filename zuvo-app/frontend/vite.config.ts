// The user interface is served from the app's own URI scheme out of the executable; CMake
// passes the output folder in ZUVO_UI_OUT_DIR so that the build tree holds the result.
import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'

export default defineConfig({
  plugins: [vue()],
  base: '/',
  build: {
    outDir: process.env.ZUVO_UI_OUT_DIR || 'dist',
    emptyOutDir: true,
    // One small chunk set; no inline assets, so nothing needs a data: or blob: source.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
    sourcemap: false,
    target: 'safari16',
  },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.ts'],
    // CI runs these beside the other suites on every core; a view test that mounts, clicks and
    // waits took over vitest's default 5 s there. A hung test still fails, later.
    testTimeout: 30000,
  },
})
