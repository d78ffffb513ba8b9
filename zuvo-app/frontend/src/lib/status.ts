// The connection status line of the sidebar header (full and compact forms).

export interface StatusInput {
  connected: boolean
  staleSeconds: number | null
  connectingProfileName: string | null
  connecting: boolean
  isReconnecting: boolean
  reconnectAttempt: number
  sleeping: boolean
  activeProfileName: string | null
  connectedAddress: string | null
  nodeName: string | null
}

export interface StatusLine {
  text: string
  compact: string
  tone: 'good' | 'warn' | 'bad'
  tunnel: boolean
  node: string | null
}

const TUNNEL = /^(relay|peer|tunnel):/

export function statusLine(s: StatusInput): StatusLine {
  if (s.connected && s.staleSeconds === null) {
    const name = s.activeProfileName ?? s.connectedAddress ?? ''
    return {
      text: name,
      compact: name,
      tone: 'good',
      tunnel: TUNNEL.test(s.connectedAddress ?? ''),
      node: s.nodeName && s.nodeName !== name ? s.nodeName : null,
    }
  }
  const line = (text: string, compact: string, tone: StatusLine['tone']): StatusLine => ({ text, compact, tone, tunnel: false, node: null })
  if (s.connected && s.staleSeconds !== null) return line(`Stalled ${s.staleSeconds}s - waiting…`, `Stalled ${s.staleSeconds}s…`, 'warn')
  if (s.connecting) return line(s.connectingProfileName ? `Connecting to ${s.connectingProfileName}…` : 'Connecting…', 'Connecting…', 'warn')
  if (s.isReconnecting) return line(`Reconnecting (${s.reconnectAttempt})…`, 'Reconnecting…', 'warn')
  if (s.sleeping) return line('Sleeping (battery saver)', 'Sleeping', 'bad')
  return line('Disconnected', 'Offline', 'bad')
}

// The age of the newest heartbeat: "<1s" under 1.5 s, seconds under a minute, else minutes.
export function heartbeatText(ageMs: number | null): { text: string; tone: 'good' | 'warn' | 'bad' } {
  if (ageMs === null || !Number.isFinite(ageMs)) return { text: 'N/A', tone: 'bad' }
  const text = ageMs < 1500 ? '<1s' : ageMs < 60000 ? `${Math.round(ageMs / 1000)}s` : `${Math.floor(ageMs / 60000)}m`
  return { text, tone: ageMs < 15000 ? 'good' : ageMs < 30000 ? 'warn' : 'bad' }
}
