// The page's one way to the app. In the app window the bridge asks the app's isolated script
// for its message port; tests use the fake bridge instead (./fake).
import { PortBridge, type OutgoingCall } from './port-bridge'
import type { Bridge } from './types'

export type { Bridge, EventHandler, Unlisten } from './types'
export { CommandError } from './types'
export type { ArgsOf, CommandName, ResultOf } from './types'

const CONNECT = 'zuvo-bridge:connect'
const PORT = 'zuvo-bridge:port'
const CALL = 'zuvo-bridge:call'

declare global {
  interface Window {
    __zuvoDeliver?: (batch: string, meta?: string, out?: string) => boolean
    __zuvoAutomation?: boolean
    __zuvoBridge?: Bridge
  }
}

// Creates the bridge of the app window: events are delivered through `window.__zuvoDeliver`;
// the app's script answers CONNECT with a port for the replies and a key. Calls go as a CALL
// event on the window carrying the key (the app's script takes it at once, so the request
// leaves even while the page is busy), or through the port when no key came.
export function connectAppBridge(win: Window = window): Bridge {
  const bridge = new PortBridge()
  win.__zuvoDeliver = (batch, meta, out) => bridge.deliver(batch, meta, out)
  const onMessage = (event: MessageEvent) => {
    const data = event.data as { type?: unknown; key?: unknown } | string | null
    const type = typeof data === 'string' ? data : data?.type
    if (event.source !== win || type !== PORT || event.ports.length !== 1) return
    win.removeEventListener('message', onMessage)
    const port = event.ports[0]
    const key = typeof data === 'object' && typeof data?.key === 'string' ? data.key : null
    const send = key
      ? (call: OutgoingCall) => void win.dispatchEvent(new CustomEvent(CALL, { detail: JSON.stringify({ ...call, key }) }))
      : undefined
    bridge.attach(port, send)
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
