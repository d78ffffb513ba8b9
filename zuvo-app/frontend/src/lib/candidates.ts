// Which addresses and peer endpoints a connect sends, from the profile's known nodes and the
// node pinned for it.
import type { ConnectionProfile as SavedProfile, NodeEntry } from '../bridge/commands'

// A saved profile and its nodes as the app reads and writes them (the app's own declarations).
export type ProfileNode = NodeEntry
export type ConnectionProfile = SavedProfile

export interface PeerNode {
  id: string
  relay_url: string | null
}

export interface Candidates {
  addresses: string[]
  peerNodes: PeerNode[]
  preferredAddressCount: number | null
  preferredPeerCount: number | null
}

export const isLoopback = (address: string): boolean => address.startsWith('127.') || address.startsWith('[::1]')

// Loopback addresses go unless nothing else remains.
export function withoutLoopback(addresses: string[]): string[] {
  const outside = addresses.filter((a) => !isLoopback(a))
  return outside.length > 0 ? outside : addresses
}

const unique = (list: string[]): string[] => [...new Set(list)]

function nodeAddresses(node: ProfileNode): string[] {
  return [node.address ?? '', ...(node.addresses ?? [])].filter((a): a is string => typeof a === 'string' && a !== '')
}

// A pinned node's own candidates: its addresses without empty and "peer:" ones (loopback only
// when nothing else remains), and its peer endpoint.
export function pinnedCandidates(node: ProfileNode): { addresses: string[]; peer: PeerNode | null } {
  const addresses = withoutLoopback(unique(nodeAddresses(node).filter((a) => !a.startsWith('peer:'))))
  const peer = node.peer_endpoint_id ? { id: node.peer_endpoint_id, relay_url: node.peer_relay_url ?? null } : null
  return { addresses, peer }
}

// `givenNodeId` is the node the caller pinned; `storedPinned` the profile's remembered node.
export function buildCandidates(
  profile: ConnectionProfile | undefined,
  callerAddresses: string[],
  givenNodeId: string | null,
  storedPinned: string | null,
): Candidates {
  const nodes = profile?.nodes ?? []
  const byId = (id: string | null) => (id ? nodes.find((n) => n.node_id === id) : undefined)
  const given = byId(givenNodeId)
  if (givenNodeId && given) {
    const pinned = pinnedCandidates(given)
    return {
      addresses: pinned.addresses.length > 0 ? pinned.addresses : fallback(profile, callerAddresses, nodes, given),
      peerNodes: pinned.peer ? [pinned.peer] : [],
      preferredAddressCount: null,
      preferredPeerCount: null,
    }
  }
  const stored = givenNodeId ? undefined : byId(storedPinned)
  const ordered = stored ? [stored, ...nodes.filter((n) => n !== stored)] : nodes
  const peers: PeerNode[] = []
  for (const node of ordered) {
    if (node.peer_endpoint_id && !peers.some((p) => p.id === node.peer_endpoint_id)) {
      peers.push({ id: node.peer_endpoint_id, relay_url: node.peer_relay_url ?? null })
    }
  }
  if (stored) {
    // The pinned node's candidates lead, so that the preferred count covers exactly them.
    const pinned = pinnedCandidates(stored)
    const rest = ordered.slice(1).flatMap(nodeAddresses)
    return {
      addresses: unique([...pinned.addresses, ...rest]),
      peerNodes: peers,
      preferredAddressCount: pinned.addresses.length,
      preferredPeerCount: pinned.peer ? 1 : 0,
    }
  }
  return {
    addresses: fallback(profile, callerAddresses, nodes),
    peerNodes: peers,
    preferredAddressCount: null,
    preferredPeerCount: null,
  }
}

function fallback(
  profile: ConnectionProfile | undefined,
  callerAddresses: string[],
  nodes: ProfileNode[],
  first?: ProfileNode,
): string[] {
  if (nodes.length > 0) {
    const ordered = first ? [first, ...nodes.filter((n) => n !== first)] : nodes
    return unique(ordered.flatMap(nodeAddresses))
  }
  if (profile) return unique(profile.addresses ?? [])
  return callerAddresses
}
