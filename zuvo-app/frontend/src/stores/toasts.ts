// Toasts at the bottom right: each has a kind, a text, an optional description and action,
// and closes itself after its duration.
import { defineStore } from 'pinia'

export type ToastKind = 'info' | 'success' | 'warning' | 'error'

export interface Toast {
  id: number
  kind: ToastKind
  text: string
  description?: string
  action?: { label: string; run: () => void }
  duration: number
}

let nextId = 1
const timers = new Map<number, ReturnType<typeof setTimeout>>()

export const useToastsStore = defineStore('toasts', {
  state: () => ({ items: [] as Toast[] }),
  actions: {
    show(toast: Omit<Toast, 'id' | 'duration'> & { duration?: number; id?: number }): number {
      const id = toast.id ?? nextId++
      const entry: Toast = { duration: 5000, ...toast, id }
      const at = this.items.findIndex((t) => t.id === id)
      if (at >= 0) this.items.splice(at, 1, entry)
      else this.items.push(entry)
      clearTimeout(timers.get(id))
      timers.set(id, setTimeout(() => this.dismiss(id), entry.duration))
      return id
    },
    dismiss(id: number): void {
      clearTimeout(timers.get(id))
      timers.delete(id)
      this.items = this.items.filter((t) => t.id !== id)
    },
  },
})
