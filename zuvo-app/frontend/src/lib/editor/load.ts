// Loads the code editor's module (and with it the editor packages) on first use, once.
let loading: Promise<typeof import('./codeMirror')> | null = null

export function loadCodeEditor(): Promise<typeof import('./codeMirror')> {
  loading ??= import('./codeMirror').catch((e: unknown) => {
    // A failed load is tried again by the next editor that opens.
    loading = null
    throw e
  })
  return loading
}
