// What kind of device the page runs on.
export const isTouchDevice = (): boolean =>
  (navigator.maxTouchPoints ?? 0) > 0 || (typeof matchMedia === 'function' && matchMedia('(pointer: coarse)').matches)
