// Questions before a destructive action, asked in the app's own dialog (ConfirmHost shows
// them). One question is on screen at a time; the next waits for its answer.
import { shallowRef } from 'vue'

export interface ConfirmQuestion {
  title: string
  // What happens if the user goes on, naming what is destroyed.
  message: string
  // The label of the button that goes on.
  confirmLabel: string
  // Marks the going-on button as destructive.
  danger?: boolean
}

interface Pending extends ConfirmQuestion {
  resolve(ok: boolean): void
}

export const currentQuestion = shallowRef<Pending | null>(null)
const waiting: Pending[] = []

// Resolves true only when the user presses the confirm button; closing, Escape and
// Cancel resolve false.
export function askConfirm(q: ConfirmQuestion): Promise<boolean> {
  return new Promise((resolve) => {
    const p = { ...q, resolve }
    if (currentQuestion.value) waiting.push(p)
    else currentQuestion.value = p
  })
}

export function answerConfirm(ok: boolean): void {
  const p = currentQuestion.value
  if (!p) return
  currentQuestion.value = waiting.shift() ?? null
  p.resolve(ok)
}
