// The page's one way to the app. In the app window the bridge asks the app's isolated script
// for its message port; tests use the fake bridge instead (./fake).
import { PortBridge } from './port-bridge'
import type { Bridge } from './types'

export type { Bridge, EventHandler, Unlisten } from './types'
export { CommandError } from './types'

const CONNECT = 'zuvo-bridge:connect'
const PORT = 'zuvo-bridge:port'

declare global {
  interface Window {
    __zuvoDeliver?: (batch: string) => boolean
    __zuvoAutomation?: boolean
    __zuvoBridge?: Bridge
  }
}

// Creates the bridge of the app window: events are delivered through `window.__zuvoDeliver`,
// calls go through the port that the app's script posts to this window in answer to CONNECT.
export function connectAppBridge(win: Window = window): Bridge {
  const bridge = new PortBridge()
  win.__zuvoDeliver = (batch) => bridge.deliver(batch)
  const onMessage = (event: MessageEvent) => {
    if (event.source !== win || event.data !== PORT || event.ports.length !== 1) return
    win.removeEventListener('message', onMessage)
    const port = event.ports[0]
    bridge.attach(port)
    port.start()
  }
  win.addEventListener('message', onMessage)
  win.postMessage(CONNECT, '*')
  return bridge
}

let current: Bridge | null = null

// The bridge the stores use; set once at start (or by a test).
export function useBridge(): Bridge {
  if (!current) throw new Error('bridge not set')
  return current
}

export function setBridge(bridge: Bridge): void {
  current = bridge
}
