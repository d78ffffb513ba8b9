// What the views show of a daemon a scan found: its source badge and its name.
import type { DiscoveredNode } from '../bridge/results'

const SOURCES: Record<string, { label: string; tone: string }> = {
  tailscale: { label: 'Tailscale', tone: 'purple' },
  'tailscale+lan': { label: 'Tailscale+LAN', tone: 'purple' },
  localhost: { label: 'Local', tone: 'indigo' },
  docker: { label: 'Docker', tone: 'blue' },
  subnet: { label: 'Subnet', tone: 'cyan' },
}

const text = (v: unknown): string => (typeof v === 'string' ? v.trim() : '')

export function sourceBadge(node: DiscoveredNode): { label: string; tone: string } {
  const source = text(node.source)
  return SOURCES[source] ?? { label: source || 'Unknown', tone: 'gray' }
}

export const nodeAddress = (node: DiscoveredNode): string => text(node.address)

// The display name, else the host name, else "Node at {address}".
export function nodeName(node: DiscoveredNode): string {
  return text(node.display_name) || text(node.hostname) || `Node at ${nodeAddress(node)}`
}

// The host of "host:port", "[v6]:port" or a bare host.
export function hostOf(address: string): string {
  const a = address.trim()
  const bracketed = /^\[([^\]]+)\](?::\d+)?$/.exec(a)
  if (bracketed) return bracketed[1].toLowerCase()
  const colons = a.split(':').length - 1
  return (colons === 1 ? a.slice(0, a.lastIndexOf(':')) : a).toLowerCase()
}

const portOf = (address: string): number | null => {
  const m = /:(\d+)$/.exec(address.trim())
  return m && (address.trim().split(':').length === 2 || address.trim().startsWith('[')) ? Number(m[1]) : null
}

interface Peerish { display_name?: unknown; address?: unknown; addresses?: unknown; peer_address?: unknown; advertise_address?: unknown; connected?: unknown }

// The found daemons that are not members yet: none whose host is that of a connected peer's
// address, peer address or advertise address (or this node's advertise address), and none named
// as the connected node or a connected peer.
export function adoptableNodes(nodes: DiscoveredNode[], status: (Peerish & { peers?: Peerish[] }) | null): DiscoveredNode[] {
  const hosts = new Set<string>()
  const names = new Set<string>()
  const addAll = (p: Peerish) => {
    for (const v of [p.address, p.peer_address, p.advertise_address, ...(Array.isArray(p.addresses) ? p.addresses : [])])
      if (typeof v === 'string' && v.trim()) hosts.add(hostOf(v))
  }
  if (status) {
    if (typeof status.advertise_address === 'string' && status.advertise_address.trim()) hosts.add(hostOf(status.advertise_address))
    if (text(status.display_name)) names.add(text(status.display_name))
    for (const p of status.peers ?? []) {
      if (p.connected !== true) continue
      addAll(p)
      if (text(p.display_name)) names.add(text(p.display_name))
    }
  }
  return nodes.filter((n) => !hosts.has(hostOf(nodeAddress(n))) && !(text(n.display_name) && names.has(text(n.display_name))))
}

// What the adopt dialog is prefilled with for a found daemon: its host, its port (9178 when
// the address has none) and its name.
export function adoptPrefill(node: DiscoveredNode): { remoteIp: string; remotePort: string; displayName: string } {
  const address = nodeAddress(node)
  return { remoteIp: hostOf(address), remotePort: String(portOf(address) ?? 9178), displayName: text(node.display_name) || text(node.hostname) }
}
