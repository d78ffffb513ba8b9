// Local records in the web view's storage: JSON text, read leniently (an unreadable value is
// absent) and written without fuss (a full or refused storage is ignored).

export function readJson(key: string): unknown {
  try {
    const text = localStorage.getItem(key)
    return text === null ? undefined : JSON.parse(text)
  } catch {
    return undefined
  }
}

export function readText(key: string): string | null {
  try {
    return localStorage.getItem(key)
  } catch {
    return null
  }
}

export function writeJson(key: string, value: unknown): void {
  writeText(key, JSON.stringify(value))
}

export function writeText(key: string, value: string): void {
  try {
    localStorage.setItem(key, value)
  } catch {
    // Storage refused: the record stays as it was.
  }
}

export const upperFirst = (text: string): string => (text ? text[0].toUpperCase() + text.slice(1) : text)

export const errorText = (error: unknown): string => (error instanceof Error ? error.message : String(error))
