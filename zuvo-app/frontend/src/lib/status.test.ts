import { describe, expect, it } from 'vitest'
import { statusLine, type StatusInput } from './status'

const base: StatusInput = {
  connected: false, staleSeconds: null, connectingProfileName: null, connecting: false, isReconnecting: false,
  reconnectAttempt: 0, sleeping: false, activeProfileName: null, connectedAddress: null, nodeName: null,
}

describe('sidebar status line', () => {
  // Whatever covers the page ("Connecting…", "Reconnecting…") the sidebar says too.
  it.each([
    [{ connected: true, activeProfileName: 'lab', nodeName: 'node-1' }, 'lab', 'good'],
    [{ connected: true, staleSeconds: 12 }, 'Stalled 12s - waiting…', 'warn'],
    [{ connecting: true, connectingProfileName: 'lab' }, 'Connecting to lab…', 'warn'],
    [{ connecting: true }, 'Connecting…', 'warn'],
    [{ isReconnecting: true, reconnectAttempt: 2 }, 'Reconnecting (2)…', 'warn'],
    [{ sleeping: true }, 'Sleeping (battery saver)', 'bad'],
    [{}, 'Disconnected', 'bad'],
  ] as Array<[Partial<StatusInput>, string, string]>)('%o reads "%s"', (over, text, tone) => {
    expect(statusLine({ ...base, ...over })).toMatchObject({ text, tone })
  })
})
