// The request that brings a remote daemon into this cluster: the remote's address and secret,
// and what the remote needs to join (the cluster token, peers, the address to reach this node).
import type { ArgsObject } from '../bridge/types'
import { joinHostPort } from './clusterView'

export const DEFAULT_DAEMON_PORT = 9178

export interface AdoptForm {
  remoteIp: string
  remotePort: string
  remoteToken: string
  displayName: string
  advertiseIp: string
}

const portOf = (address: string | null): number | null => {
  const m = address ? /:(\d+)$/.exec(address) : null
  return m ? Number(m[1]) : null
}

export function adoptNodeArgs(form: AdoptForm, config: Record<string, unknown> | null, connectedAddress: string | null): { args: ArgsObject<'adopt_node'> } | { error: string } {
  const remoteIp = form.remoteIp.trim()
  const port = Number(form.remotePort.trim() || DEFAULT_DAEMON_PORT)
  if (!remoteIp) return { error: 'Enter the remote IP address' }
  if (!Number.isInteger(port) || port < 1 || port > 65535) return { error: 'Enter a port between 1 and 65535' }
  if (!form.remoteToken.trim()) return { error: 'Enter the remote token or user secret' }
  const advertise = form.advertiseIp.trim()
  const peers = Array.isArray(config?.peers) ? config.peers.filter((p): p is string => typeof p === 'string') : []
  return {
    args: {
      remoteIp, remotePort: port, remoteToken: form.remoteToken.trim(),
      remoteDisplayName: form.displayName.trim() || null,
      ourClusterToken: typeof config?.cluster_token === 'string' ? config.cluster_token : null,
      ourPeers: peers,
      ourAdvertiseAddress: advertise ? joinHostPort(advertise, portOf(connectedAddress) ?? DEFAULT_DAEMON_PORT) : null,
      peerPort: typeof config?.peer_port === 'number' ? config.peer_port : null,
    },
  }
}

// The local addresses offered to advertise, without their ports.
export function advertiseChoices(addresses: unknown): string[] {
  const list = Array.isArray(addresses) ? addresses : []
  return [...new Set(list.filter((a): a is string => typeof a === 'string' && a.trim() !== '').map((a) => a.replace(/:\d+$/, '')))]
}
