import { afterEach, describe, expect, it, vi } from 'vitest'

afterEach(() => {
  vi.doUnmock('./codeMirror')
  vi.resetModules()
})

describe('code editor loading', () => {
  it('reports a failed load and fetches again for the next editor', async () => {
    vi.resetModules()
    let fail = true
    vi.doMock('./codeMirror', () => {
      if (fail) throw new Error('chunk not found')
      return { createCodeEditor: () => null }
    })
    const { loadCodeEditor } = await import('./load')
    await expect(loadCodeEditor()).rejects.toThrow()
    fail = false
    vi.resetModules()
    await expect(loadCodeEditor()).resolves.toHaveProperty('createCodeEditor')
  })
})
