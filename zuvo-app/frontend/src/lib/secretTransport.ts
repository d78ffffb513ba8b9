// Secrets over a connection that is not encrypted. The app refuses a command that carries a
// secret (a password, a key, a token) over plain ws:// to another host until the user agrees,
// once per connection; this asks the user when that happens and sends again after a yes.
// Every command that carries a secret goes through `withSecretConsent`.
import { useBridge } from '../bridge'
import { askConfirm } from './confirm'
import { errorText } from './storage'

export const PLAIN_SECRET_REFUSAL = 'refused to send a secret unencrypted'
export const NOT_SENT = 'Not sent: the connection is not encrypted.'

// The address a refusal names, or null when `error` is no refusal.
export function refusedAddress(error: unknown): string | null {
  const text = errorText(error)
  if (!text.startsWith(PLAIN_SECRET_REFUSAL)) return null
  return /the connection to (.+) is plain ws:\/\//.exec(text)?.[1] ?? ''
}

// Runs `send`; when the app refuses it for want of consent, asks the user and, after a yes,
// allows secrets on that connection and sends once more. A no rejects with NOT_SENT.
export async function withSecretConsent<T>(send: () => Promise<T>): Promise<T> {
  try {
    return await send()
  } catch (error) {
    const address = refusedAddress(error)
    if (address === null) throw error
    const ok = await askConfirm({
      title: 'Send a secret unencrypted?',
      message: `The connection to ${address} is not encrypted (plain ws://). What you entered would cross the network in the clear. Send it anyway? You will not be asked again for this connection.`,
      confirmLabel: 'Send unencrypted',
      danger: true,
    })
    if (!ok) throw new Error(NOT_SENT)
    await useBridge().invoke('allow_plain_secrets', { address })
    return await send()
  }
}
