// The user interface is served from the app's own URI scheme out of the executable; CMake
// passes the output folder in ZUVO_UI_OUT_DIR so that the build tree holds the result.
// ZUVO_UI_AUTOMATION=1 builds the page of the automation program: its test controls and the
// files under automation/ are in that build only.
import { readdirSync, readFileSync } from 'node:fs'
import { fileURLToPath } from 'node:url'
import { defineConfig, type Plugin } from 'vitest/config'
import vue from '@vitejs/plugin-vue'

const automation = process.env.ZUVO_UI_AUTOMATION === '1'
const automationFiles = fileURLToPath(new URL('./automation/', import.meta.url))

// Adds the automation-only files to the output, beside the public ones.
function automationAssets(): Plugin {
  return {
    name: 'zuvo-automation-assets',
    apply: 'build',
    generateBundle() {
      for (const name of readdirSync(automationFiles)) {
        this.emitFile({ type: 'asset', fileName: name, source: readFileSync(automationFiles + name) })
      }
    },
  }
}

export default defineConfig({
  plugins: [vue(), ...(automation ? [automationAssets()] : [])],
  base: '/',
  define: { __ZUVO_AUTOMATION__: JSON.stringify(automation) },
  // The spell-check worker is a module: its dictionaries are chunks of their own.
  worker: { format: 'es' },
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
    setupFiles: ['src/test-setup.ts'],
    // CI runs these beside the other suites on every core; a view test that mounts, clicks and
    // waits took over vitest's default 5 s there. A hung test still fails, later.
    testTimeout: 30000,
    // Worker threads start faster than forked processes; each file still gets fresh globals.
    pool: 'threads',
  },
})
