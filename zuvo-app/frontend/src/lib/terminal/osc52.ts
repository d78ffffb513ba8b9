// Programs copying to the clipboard through operating-system command 52 ("ESC ] 52 ; sel ; data").
// Only writes are honoured: the selection must be empty or "c", the data canonical base64 of at
// most 1 MiB that decodes to valid UTF-8. A read request ("?") is refused: terminal output must
// never be able to learn what the clipboard holds.

export const OSC52_MAX_BYTES = 1024 * 1024

export type Osc52Outcome = { kind: 'write'; text: string } | { kind: 'refused'; reason: string }

const BASE64 = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/

function decodeBase64(data: string): Uint8Array | null {
  if (!BASE64.test(data)) return null
  let binary: string
  try {
    binary = atob(data)
  } catch {
    return null
  }
  const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0))
  // Canonical: the unused bits of the last group are zero, so encoding gives the same text back.
  if (btoa(binary) !== data) return null
  return bytes
}

export function parseOsc52(payload: string): Osc52Outcome {
  const semi = payload.indexOf(';')
  if (semi < 0) return { kind: 'refused', reason: 'malformed' }
  const selection = payload.slice(0, semi)
  const data = payload.slice(semi + 1)
  if (selection !== '' && selection !== 'c') return { kind: 'refused', reason: 'selection' }
  if (data === '?') return { kind: 'refused', reason: 'read' }
  if (data === '') return { kind: 'refused', reason: 'empty' }
  // Checked before decoding, so a huge payload costs nothing.
  if (data.length > Math.ceil(OSC52_MAX_BYTES / 3) * 4) return { kind: 'refused', reason: 'size' }
  const bytes = decodeBase64(data)
  if (!bytes) return { kind: 'refused', reason: 'base64' }
  if (bytes.length > OSC52_MAX_BYTES) return { kind: 'refused', reason: 'size' }
  try {
    return { kind: 'write', text: new TextDecoder('utf-8', { fatal: true }).decode(bytes) }
  } catch {
    return { kind: 'refused', reason: 'utf8' }
  }
}
