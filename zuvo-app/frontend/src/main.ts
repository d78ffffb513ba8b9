// Start of the page: the bridge first, then the stores' listeners, then the view.
import { createApp } from 'vue'
import { createPinia } from 'pinia'
import App from './App.vue'
import { connectAppBridge, setBridge } from './bridge'
import { createAppRouter } from './router'
import { useAppStore } from './stores/app'
import './style.css'

const bridge = connectAppBridge()
setBridge(bridge)
// Only a test build of the app sets this flag, so that its driver can reach the bridge.
if (window.__zuvoAutomation) window.__zuvoBridge = bridge

const app = createApp(App)
app.use(createPinia())
app.use(createAppRouter())
const store = useAppStore()
store.listen()
app.mount('#app')
store.loadFacts().finally(() => {
  store.ready = true
  document.documentElement.dataset.ready = '1'
})
