// The app's native dialogs (modal to the window): a cancelled pick answers null.
import { useBridge } from '../bridge'

export async function pickSavePath(suggestedName: string, title = 'Save file'): Promise<string | null> {
  const picked = await useBridge().invoke('plugin:dialog|save', { options: { title, defaultPath: suggestedName } })
  return typeof picked === 'string' && picked ? picked : null
}

export async function showMessage(message: string, kind: 'info' | 'warning' | 'error' = 'info', title = 'Zuvo'): Promise<void> {
  await useBridge().invoke('plugin:dialog|message', { message, title, kind })
}
