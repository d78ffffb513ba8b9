// The user interface is served from the app's own URI scheme out of the executable; CMake
// passes the output folder in ZUVO_UI_OUT_DIR so that the build tree holds the result.
// ZUVO_UI_AUTOMATION=1 builds the page of the automation program: its test controls and the
// files under automation/ are in that build only.
import { readdirSync, readFileSync } from 'node:fs'
import { fileURLToPath } from 'node:url'
import { defineConfig, type Plugin } from 'vitest/config'
import vue from '@vitejs/plugin-vue'

const automation = process.env.ZUVO_UI_AUTOMATION === '1'

// The libraries Mermaid draws with: with Mermaid's own core they came to one chunk of 630 kB;
// they get a chunk of their own, which loads beside it.
const mermaidLibraries =
  /\/node_modules\/(lodash-es|marked|d3-[a-z-]+|dagre-d3-es|es-toolkit|roughjs|khroma|stylis|@iconify\/utils|fastdom|dayjs|@braintree\/sanitize-url|ts-dedent)\//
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

// Warns of a chunk over `limit` bytes, as Vite's own check does, unless one module makes up
// nearly all of it: no chunking can divide that. Mermaid's parser is such a module, a prebuilt
// bundle of 1.3 MB (690 kB minified) that loads only for the diagram kinds that need it.
function chunkSizes(limit: number): Plugin {
  return {
    name: 'zuvo-chunk-sizes',
    apply: 'build',
    generateBundle(_, bundle) {
      for (const chunk of Object.values(bundle)) {
        if (chunk.type !== 'chunk' || chunk.code.length <= limit) continue
        const sizes = Object.values(chunk.modules).map((m) => m.renderedLength)
        const total = sizes.reduce((a, b) => a + b, 0)
        if (Math.max(...sizes) >= 0.95 * total) continue
        this.warn(
          `chunk ${chunk.fileName} is ${Math.round(chunk.code.length / 1000)} kB after minification, ` +
            `over ${limit / 1000} kB: split it (build.rollupOptions.output.manualChunks)`,
        )
      }
    },
  }
}

export default defineConfig({
  plugins: [vue(), chunkSizes(500_000), ...(automation ? [automationAssets()] : [])],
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
    // Checked by chunkSizes() above instead, which knows a chunk that cannot be split.
    chunkSizeWarningLimit: Infinity,
    sourcemap: false,
    target: 'safari16',
    rollupOptions: {
      output: {
        manualChunks: (id) => (mermaidLibraries.test(id) ? 'mermaid-libraries' : undefined),
      },
    },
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
