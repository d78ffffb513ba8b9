// For unit tests: answers every question askConfirm asks with `answer(message)` and keeps the
// messages asked, in order.
import { watch } from 'vue'
import { answerConfirm, currentQuestion } from './confirm'

const running = new Set<() => void>()

export function answerQuestions(answer: (message: string) => boolean): { asked: string[]; stop(): void } {
  const asked: string[] = []
  const unwatch = watch(
    currentQuestion,
    (q) => {
      if (!q) return
      asked.push(q.message)
      answerConfirm(answer(q.message))
    },
    { immediate: true, flush: 'sync' },
  )
  const stop = () => {
    unwatch()
    running.delete(stop)
  }
  running.add(stop)
  return { asked, stop }
}

// After a test: no answerer it left running takes the next test's questions, and a question it
// left open (or waiting) is cancelled, so the next one is the first on screen.
export function endQuestions(): void {
  for (const stop of [...running]) stop()
  while (currentQuestion.value) answerConfirm(false)
}
