// Resume handling: after the page was hidden, unfocused or the machine suspended, the
// connection is checked; a hidden page on a touch device may go to sleep.
import { useConnectionStore } from '../stores/connection'
import { isTouchDevice } from '../lib/device'

export { isTouchDevice }

const WATCHDOG_MS = 3000
const SUSPEND_GAP_MS = 10000

export function installResumeHandling(win: Window = window): () => void {
  const connection = useConnectionStore()
  let hiddenAt: number | null = null
  let blurAt: number | null = null
  let lastTick = Date.now()
  const touch = isTouchDevice()

  const onVisibility = () => {
    if (win.document.visibilityState === 'hidden') {
      hiddenAt = Date.now()
      if (touch) connection.armSleep()
      return
    }
    connection.cancelSleep()
    if (connection.sleeping) return connection.wake()
    const gap = hiddenAt === null ? 0 : Date.now() - hiddenAt
    hiddenAt = null
    void connection.resume(gap)
  }
  const onBlur = () => (blurAt = Date.now())
  const onFocus = () => {
    const gap = blurAt === null ? 0 : Date.now() - blurAt
    blurAt = null
    if (!connection.sleeping) void connection.resume(gap)
  }
  const onOnline = () => {
    if (!connection.connected) connection.reconnectNow()
  }
  const watchdog = setInterval(() => {
    const now = Date.now()
    const gap = now - lastTick
    lastTick = now
    if (gap >= SUSPEND_GAP_MS) void connection.resume(gap)
  }, WATCHDOG_MS)

  win.document.addEventListener('visibilitychange', onVisibility)
  win.addEventListener('blur', onBlur)
  win.addEventListener('focus', onFocus)
  win.addEventListener('online', onOnline)
  return () => {
    clearInterval(watchdog)
    win.document.removeEventListener('visibilitychange', onVisibility)
    win.removeEventListener('blur', onBlur)
    win.removeEventListener('focus', onFocus)
    win.removeEventListener('online', onOnline)
  }
}
