// Start of the page: the bridge first, then the listeners, profiles and the frame's handlers.
import { createApp } from 'vue'
import { createPinia } from 'pinia'
import App from './App.vue'
import { connectAppBridge, setBridge } from './bridge'
import { startFrame } from './frame'
import { installCloseQuestion, offerKeptDrafts } from './composables/closeQuestion'
import { createAppRouter } from './router'
import { useAppStore } from './stores/app'
import { useAppearanceStore } from './stores/appearance'
import { useToastsStore } from './stores/toasts'
import './style.css'

const bridge = connectAppBridge()
setBridge(bridge)
// Only a test build of the app sets this flag, so that its driver can reach the bridge.
if (window.__zuvoAutomation) window.__zuvoBridge = bridge

const app = createApp(App)
const pinia = createPinia()
app.use(pinia)
// The theme is in place before the first paint.
useAppearanceStore(pinia).apply()
const router = createAppRouter()
app.use(router)
app.mount('#app')
installCloseQuestion()
startFrame(bridge, router)
  .then((stop) => window.addEventListener('pagehide', stop, { once: true }))
  .finally(() => {
    useAppStore().ready = true
    document.documentElement.dataset.ready = '1'
    const toasts = useToastsStore()
    offerKeptDrafts((view) => void router.push(view), (toast) => toasts.show(toast))
  })
