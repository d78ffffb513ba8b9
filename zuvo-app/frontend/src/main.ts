// Start of the page: the bridge first, then the listeners, profiles and the frame's handlers.
import { createApp, nextTick } from 'vue'
import { createPinia } from 'pinia'
import App from './App.vue'
import { connectAppBridge, setBridge } from './bridge'
import { startFrame } from './frame'
import { installCloseQuestion, offerKeptDrafts } from './composables/closeQuestion'
import { readKeptDrafts } from './lib/drafts'
import { setStartMarks, shownAfter } from './lib/startMarks'
import { onStoreEvent } from './lib/storeEvents'
import { createAppRouter, loadViewOf } from './router'
import { useAppStore } from './stores/app'
import { useAppearanceStore } from './stores/appearance'
import { useChatsStore } from './stores/chats'
import { useToastsStore } from './stores/toasts'
import './style.css'

// Drafts kept from an earlier run, noted before any editor writes its own.
readKeptDrafts()
const bridge = connectAppBridge()
setBridge(bridge)
// Only a test build of the app sets this flag, so that its driver can reach the bridge.
if (window.__zuvoAutomation) window.__zuvoBridge = bridge

// The first view's code is asked for before the frame is built, which it then comes beside.
const router = createAppRouter()
loadViewOf(router, window.location.pathname)
const app = createApp(App)
const pinia = createPinia()
app.use(pinia)
// The theme is in place before the first paint.
useAppearanceStore(pinia).apply()
app.use(router)
app.mount('#app')
installCloseQuestion()
// Kept drafts are offered once their own connection is established, at start or later.
onStoreEvent('scope:changed', ({ scope, fresh }) => {
  offerKeptDrafts(scope, fresh, (view, place) => {
    if (place.editor.startsWith('chat:')) useChatsStore(pinia).last['selected'] = place.editor.slice('chat:'.length)
    void router.push(view)
  }, (toast) => useToastsStore(pinia).show(toast))
})
// The first view is on the screen once the first route's view is rendered; what the frame can
// do later waits for that.
const shown = shownAfter(router.isReady().then(() => nextTick()))
const started = startFrame(bridge, router, shown)
  .then((stop) => window.addEventListener('pagehide', stop, { once: true }))
  .finally(() => {
    useAppStore().ready = true
    document.documentElement.dataset.ready = '1'
  })
setStartMarks(shown, started.then(() => nextTick()))
