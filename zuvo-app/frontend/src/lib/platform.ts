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
}

export const notification = {
  isPermissionGranted: (): Promise<boolean> => useBridge().invoke('plugin:notification|is_permission_granted', {}),
  requestPermission: (): Promise<string> => useBridge().invoke('plugin:notification|request_permission', {}),
  notify: async (title: string, body?: string): Promise<void> => {
    await useBridge().invoke('plugin:notification|notify', { options: body === undefined ? { title } : { title, body } })
  },
}
