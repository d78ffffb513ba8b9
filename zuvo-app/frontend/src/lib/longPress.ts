// A touch press held still opens a menu: the handlers to put on an element. Mouse and pen
// presses are left alone (they have their buttons and context menus); moving the finger more
// than a few pixels, lifting it or a cancelled pointer ends the wait. The click that follows a
// fired press is swallowed so the press does not also trigger the element under the finger.

export const LONG_PRESS_MS = 450
const SLOP_PX = 10

interface PressEvent {
  pointerType?: string
  clientX?: number
  clientY?: number
}

export interface LongPressHandlers {
  onPointerdown(e: PressEvent): void
  onPointermove(e: PressEvent): void
  onPointerup(): void
  onPointercancel(): void
  onClickCapture(e: Event): void
}

export function longPress(fire: () => void, ms = LONG_PRESS_MS): LongPressHandlers {
  let timer: ReturnType<typeof setTimeout> | null = null
  let origin = { x: 0, y: 0 }
  let fired = false
  const stop = () => {
    if (timer) clearTimeout(timer)
    timer = null
  }
  return {
    onPointerdown(e) {
      stop()
      fired = false
      if (e.pointerType !== 'touch') return
      origin = { x: e.clientX ?? 0, y: e.clientY ?? 0 }
      timer = setTimeout(() => {
        timer = null
        fired = true
        fire()
      }, ms)
    },
    onPointermove(e) {
      if (timer && Math.hypot((e.clientX ?? 0) - origin.x, (e.clientY ?? 0) - origin.y) > SLOP_PX) stop()
    },
    onPointerup: stop,
    onPointercancel: stop,
    onClickCapture(e) {
      if (!fired) return
      fired = false
      e.preventDefault()
      e.stopPropagation()
    },
  }
}
