// Actions on several sessions or on processes, with the texts that report them.
import { errorText } from '../../lib/storage'
import { useSessionsStore } from '../../stores/sessions'
import { useToastsStore } from '../../stores/toasts'

export const MIN_SCAN_MS = 750

const sessionsWord = (n: number) => (n === 1 ? 'session' : 'sessions')

// Kills each session; one toast for the removed ones and one for the failures.
export async function removeSessions(ids: string[]): Promise<{ removed: number; failed: number }> {
  const store = useSessionsStore()
  const results = await Promise.allSettled(ids.map((id) => store.killSession(id)))
  const removed = results.filter((r) => r.status === 'fulfilled').length
  const failed = results.length - removed
  const toasts = useToastsStore()
  if (removed) toasts.show({ kind: 'success', text: `Removed ${removed} ${sessionsWord(removed)}` })
  if (failed) toasts.show({ kind: 'error', text: `Failed to remove ${failed} ${sessionsWord(failed)}` })
  return { removed, failed }
}

// A process id as typed: a positive whole number, else null.
export function parsePid(text: string | number): number | null {
  const t = String(text).trim()
  if (!/^\d+$/.test(t)) return null
  const n = Number(t)
  return Number.isSafeInteger(n) && n > 0 ? n : null
}

export interface AgentProcess {
  pid: number
  command: string
  workingDir: string
}

// The agent processes that could be adopted; the scan shows its spinner at least 750 ms.
export async function scanProcesses(): Promise<AgentProcess[]> {
  const started = Date.now()
  try {
    const list = await useSessionsStore().findAgentProcesses()
    return list.flatMap((p) => {
      const pid = parsePid(typeof p.pid === 'number' || typeof p.pid === 'string' ? p.pid : '')
      if (pid === null) return []
      const text = (v: unknown) => (typeof v === 'string' ? v : Array.isArray(v) ? v.join(' ') : '')
      return [{ pid, command: text(p.command ?? p.cmdline ?? p.name), workingDir: text(p.cwd ?? p.working_dir) }]
    })
  } catch (e) {
    throw new Error(`Process scan failed: ${errorText(e)}`)
  } finally {
    const left = MIN_SCAN_MS - (Date.now() - started)
    if (left > 0) await new Promise((r) => setTimeout(r, left))
  }
}

// Adopts the process; the returned text is what the view shows.
export async function adoptProcess(pidText: string, name: string, workingDir: string): Promise<{ ok: boolean; text: string }> {
  const pid = parsePid(pidText)
  if (pid === null) return { ok: false, text: 'A valid process ID (PID) is required.' }
  try {
    await useSessionsStore().adoptSession(pid, name.trim() || null, workingDir.trim() || null)
    return { ok: true, text: `Process ${pid} adopted as a session.` }
  } catch (e) {
    return { ok: false, text: `Failed to adopt process: ${errorText(e)}` }
  }
}
