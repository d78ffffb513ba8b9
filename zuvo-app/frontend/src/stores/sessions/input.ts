// Input to sessions: keystrokes to a terminal in order, one queue per session (a failure drops
// what was queued behind it and says so), and lines to a line-mode session.
import { useBridge } from '../../bridge'
import { InputQueues } from '../../lib/terminal/input'
import { errorText } from '../../lib/storage'
import { useCommandUsageStore } from '../commandUsage'
import { useToastsStore } from '../toasts'
import type { FindSession } from './types'

export function createInput(find: FindSession) {
  const inputDropped: Array<(id: string, message: string) => void> = []
  const bridge = () => useBridge()

  const inputs = new InputQueues(
    (sessionId, data) => bridge().invoke('send_pty_input', { sessionId, data }),
    (sessionId, e, dropped) => {
      const message = `Input to the terminal failed: ${errorText(e)}${dropped > 1 ? ` (${dropped - 1} queued ${dropped - 1 === 1 ? 'chunk' : 'chunks'} dropped)` : ''}`
      // The text never includes the keystrokes themselves.
      console.warn('pty input failed', sessionId, errorText(e))
      useToastsStore().show({ kind: 'error', text: message })
      for (const fn of inputDropped) fn(sessionId, message)
    },
  )

  function sendPtyInput(id: string, data: string): Promise<boolean> {
    return inputs.enqueue(id, data)
  }

  function onInputDropped(fn: (id: string, message: string) => void): () => void {
    inputDropped.push(fn)
    return () => inputDropped.splice(inputDropped.indexOf(fn), 1)
  }

  // A line to a line-mode session; the prompt counts in its project's command usage.
  async function sendInput(id: string, input: string): Promise<void> {
    await bridge().invoke('send_input', { sessionId: id, input })
    const projectId = find(id)?.project_id
    if (projectId && input.trim()) useCommandUsageStore().record(projectId, input.trim())
  }

  return { sendPtyInput, onInputDropped, sendInput, forget: (id: string) => inputs.clear(id) }
}
