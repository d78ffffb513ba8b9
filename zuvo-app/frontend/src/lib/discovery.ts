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
