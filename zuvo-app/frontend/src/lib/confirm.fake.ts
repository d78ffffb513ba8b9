// For unit tests: answers every question askConfirm asks with `answer(message)` and keeps the
// messages asked, in order.
import { watch } from 'vue'
import { answerConfirm, currentQuestion } from './confirm'

export function answerQuestions(answer: (message: string) => boolean): { asked: string[]; stop(): void } {
  const asked: string[] = []
  const stop = watch(
    currentQuestion,
    (q) => {
      if (!q) return
      asked.push(q.message)
      answerConfirm(answer(q.message))
    },
    { immediate: true, flush: 'sync' },
  )
  return { asked, stop }
}
