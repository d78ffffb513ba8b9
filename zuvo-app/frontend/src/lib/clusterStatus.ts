// The cluster status as the daemon reports it: the connected node and its peers.
export interface PeerStatus {
  node_id?: string
  display_name?: string
  address?: string
  addresses?: string[]
  connected?: boolean
  last_heartbeat?: number | string | null
  metrics?: { at?: number | string } & Record<string, unknown>
  [key: string]: unknown
}

export interface ClusterStatus {
  node_id?: string
  display_name?: string
  peers?: PeerStatus[]
  metrics?: { at?: number | string } & Record<string, unknown>
  [key: string]: unknown
}
