// Line sessions (agents): each output line classified for display.

export type LineKind = 'blank' | 'header' | 'assistant' | 'result' | 'error' | 'json' | 'debug' | 'text'

export interface ShownLine {
  kind: LineKind
  text: string
}

const str = (v: unknown): string => (typeof v === 'string' ? v : '')

export function classifyLine(line: string): ShownLine {
  if (!line.trim()) return { kind: 'blank', text: '' }
  if (/^[\u2500-\u259f]/.test(line)) return { kind: 'header', text: line }
  let obj: Record<string, unknown> | null = null
  if (line.trimStart().startsWith('{')) {
    try {
      const parsed = JSON.parse(line)
      if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) obj = parsed as Record<string, unknown>
    } catch {
      obj = null
    }
  }
  if (!obj) return /error/i.test(line) ? { kind: 'error', text: line } : { kind: 'text', text: line }
  const type = obj.type
  if (type === 'assistant' || type === 'content_block_delta') {
    if ('message' in obj) return { kind: 'debug', text: line }
    const block = (obj.content_block ?? {}) as Record<string, unknown>
    const delta = (obj.delta ?? {}) as Record<string, unknown>
    return { kind: 'assistant', text: str(block.text) || str(delta.text) || str(obj.text) }
  }
  if (type === 'result') return { kind: 'result', text: str(obj.result) || str(obj.text) }
  if (type === 'error' || 'error' in obj) {
    const e = obj.error
    const message = typeof e === 'string' ? e : str((e as Record<string, unknown> | null)?.message) || str(obj.message)
    return { kind: 'error', text: message || line }
  }
  if (type === 'tool_use' || type === 'tool_result' || type === 'user') return { kind: 'json', text: JSON.stringify(obj, null, 2) }
  return { kind: 'debug', text: line }
}

export const debugToggleText = (n: number, shown: boolean): string =>
  shown ? `Hide ${n} debug ${n === 1 ? 'event' : 'events'}` : `${n} debug ${n === 1 ? 'event' : 'events'} hidden`
