// Reading the interface preferences: one local-storage key per preference, every value text.
// A value that is missing, unreadable or outside its allowed set reads as the default; numbers
// are rounded and clamped on read and on write. A refused write is ignored: the caller keeps the
// value in memory for the page.
import { readText, writeText } from './storage'

export function readInt(key: string, min: number, max: number, fallback: number, text: string | null = readText(key)): number {
  const n = text === null || text.trim() === '' ? NaN : Number(text)
  return Number.isFinite(n) ? clampInt(n, min, max) : fallback
}

export const clampInt = (n: number, min: number, max: number): number => Math.min(max, Math.max(min, Math.round(n)))

export function readChoice<T extends string>(key: string, allowed: readonly T[], fallback: T, text: string | null = readText(key)): T {
  return text !== null && (allowed as readonly string[]).includes(text) ? (text as T) : fallback
}

// A JSON list of texts; anything else reads as the fallback.
export function readTextList(key: string, fallback: string[], text: string | null = readText(key)): string[] {
  if (text === null) return fallback
  try {
    const parsed: unknown = JSON.parse(text)
    return Array.isArray(parsed) && parsed.every((v) => typeof v === 'string') ? parsed : fallback
  } catch {
    return fallback
  }
}

export function writeInt(key: string, value: number, min: number, max: number): number {
  const v = clampInt(value, min, max)
  writeText(key, String(v))
  return v
}
