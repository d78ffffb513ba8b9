// The page's wrappers of the app's clipboard and notification operations: the system clipboard
// (the web view's own needs a user gesture and cannot see copied files) and desktop
// notifications.
import { useBridge } from '../bridge'

export const clipboard = {
  hasText: (): Promise<boolean> => useBridge().invoke('plugin:clipboard-manager|has_text', {}),
  readText: (): Promise<string> => useBridge().invoke('plugin:clipboard-manager|read_text', {}),
  writeText: async (text: string): Promise<void> => {
    await useBridge().invoke('plugin:clipboard-manager|write_text', { text })
  },
  hasFiles: (): Promise<boolean> => useBridge().invoke('plugin:clipboard-manager|has_files', {}),
  // Local paths of the copied files.
  readFiles: (): Promise<string[]> => useBridge().invoke('plugin:clipboard-manager|read_files', {}),
  // Puts local files on the clipboard, as a file manager's copy does.
  writeFiles: async (paths: string[]): Promise<void> => {
    await useBridge().invoke('plugin:clipboard-manager|write_files', { paths })
  },
}

// Copies a file of a node to the system clipboard: its bytes are read, staged as a local file
// of this computer and that file is put on the clipboard. Answers the staged path.
export async function copyFileToSystemClipboard(
  name: string,
  readBinary: () => Promise<{ ok: true; content: string } | { ok: false; error: string }>,
): Promise<string> {
  const read = await readBinary()
  if (!read.ok) throw new Error(read.error)
  const staged = await useBridge().invoke('stage_clipboard_file', { name, dataBase64: read.content })
  await clipboard.writeFiles([staged])
  return staged
}

export const notification = {
  isPermissionGranted: (): Promise<boolean> => useBridge().invoke('plugin:notification|is_permission_granted', {}),
  requestPermission: (): Promise<string> => useBridge().invoke('plugin:notification|request_permission', {}),
  notify: async (title: string, body?: string): Promise<void> => {
    await useBridge().invoke('plugin:notification|notify', { options: body === undefined ? { title } : { title, body } })
  },
}
