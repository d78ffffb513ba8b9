// The interface side of the connection: connect attempts (a newer one makes older ones stale),
// the candidates sent, pinned nodes and prior connection ids, the reconnect back-off, resume
// probing and battery sleep. Tokens live only in the profiles the app keeps and in memory: a
// profile keeps the user's own token beside the cluster token it adopts (the app tries the
// cluster token first and the own one when that is refused). A daemon that refuses the token
// ends the retries: that is no fault that passes.
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { useBridge } from '../bridge'
import type { ConnectResult, DiscoveredNode, UnscannedSource } from '../bridge/results'
import { buildCandidates, isLoopback, type ConnectionProfile, type PeerNode, type ProfileNode } from '../lib/candidates'
import { PRIOR_ID_MAX, pinNode, readPinnedNodes, readPriorIds, savePriorId } from '../lib/records'
import { moveProfileData } from '../lib/scope'
import type { ClusterStatus } from '../lib/clusterStatus'
import { MIN_SPINNER_MS } from '../lib/spinner'
import { errorText, readText, upperFirst } from '../lib/storage'
import { emitStoreEvent } from '../lib/storeEvents'
import { useToastsStore } from './toasts'

export const RECONNECT_DELAYS_MS = [500, 1000, 2000, 4000, 8000, 15000, 30000, 60000, 60000]
export const CONNECT_TIMEOUT_MS = 60000
export const RESTART_RECONNECT_MS = 3000
export const PROBE_GAP_MS = 10000

// The app's text for a daemon that refused the token: "authentication failed: {reason}".
export const isAuthRefusal = (text: string) => /^authentication failed\b/i.test(text.trim())

export const reconnectDelay = (attempt: number): number =>
  RECONNECT_DELAYS_MS[Math.min(Math.max(attempt, 1), RECONNECT_DELAYS_MS.length) - 1]

export interface ConnectArgs {
  addresses: string[]
  token: string
  profileName: string | null
  useTls: boolean
  nodeId?: string | null
}


interface Remembered {
  addresses: string[]
  token: string
  profileName: string | null
  useTls: boolean
}

export type { DiscoveredNode } from '../bridge/results'

// Battery-sleep settings: enabled unless "false"; minutes rounded and clamped to 1..240, 15
// when unreadable.
export function batterySleepEnabled(): boolean {
  return readText('zuvo-battery-sleep-enabled') !== 'false'
}

export function batterySleepMinutes(text = readText('zuvo-battery-sleep-minutes')): number {
  const value = text === null || text.trim() === '' ? NaN : Number(text)
  return Number.isFinite(value) ? Math.min(240, Math.max(1, Math.round(value))) : 15
}

function without(errors: Record<string, string>, name: string): Record<string, string> {
  const rest = { ...errors }
  delete rest[name]
  return rest
}

export const useConnectionStore = defineStore('connection', () => {
  const connected = ref(false)
  const connecting = ref(false)
  const error = ref<string | null>(null)
  const connectedAddress = ref<string | null>(null)
  const daemonVersion = ref<string | null>(null)
  const daemonPlatform = ref<string | null>(null)
  const connectionId = ref<string | null>(null)
  const priorConnectionIds = ref<Set<string>>(new Set())
  const profiles = ref<ConnectionProfile[]>([])
  const activeProfileName = ref<string | null>(null)
  const connectingProfileName = ref<string | null>(null)
  // The last failed connect of each profile, by profile name, until its next attempt.
  const profileErrors = ref<Record<string, string>>({})
  const isReconnecting = ref(false)
  const reconnectAttempt = ref(0)
  const sleeping = ref(false)
  const staleSeconds = ref<number | null>(null)
  const switchingToNode = ref<string | null>(null)
  const pendingRestartAddress = ref<string | null>(null)
  const scannedNodes = ref<DiscoveredNode[]>([])
  const scanning = ref(false)
  const scanDone = ref(false)
  const unscannedSources = ref<UnscannedSource[]>([])
  const scanError = ref<string | null>(null)
  // The daemon refused the token of the last attempt (its words); no retry runs until the next
  // connect the user starts.
  const authRefusal = ref<string | null>(null)

  // Kept outside the reactive state.
  let remembered: Remembered | null = null
  let manualDisconnect = false
  let attemptCounter = 0
  let reconnectTimer: ReturnType<typeof setTimeout> | null = null
  let tokenOfAttempt: string | null = null
  let sleepTimer: ReturnType<typeof setTimeout> | null = null
  const profileOfId = new Map<string, string | null>()
  const writtenNodes = new Map<string, string>()

  const bridge = () => useBridge()

  function clearLinkFacts(): void {
    connectedAddress.value = null
    daemonVersion.value = null
    daemonPlatform.value = null
  }

  // A new current id: the previous one joins the prior ids, the new one heads the stored list.
  // Across reconnects the prior ids keep the newest PRIOR_ID_MAX, as the stored list does, and
  // only the current id's profile is remembered.
  function setConnectionId(id: string | null, profile: string | null): void {
    const previous = connectionId.value
    if (previous && previous !== id) {
      const prior = priorConnectionIds.value
      prior.delete(previous)
      prior.add(previous)
      for (const old of prior) {
        if (prior.size <= PRIOR_ID_MAX) break
        prior.delete(old)
      }
      savePriorId(previous, profileOfId.get(previous) ?? null)
      profileOfId.delete(previous)
    }
    connectionId.value = id
    if (id) {
      profileOfId.set(id, profile)
      savePriorId(id, profile)
    }
  }

  function cancelReconnectTimer(): void {
    if (reconnectTimer) clearTimeout(reconnectTimer)
    reconnectTimer = null
  }

  async function loadProfiles(): Promise<void> {
    try {
      const list = await bridge().invoke('get_profiles', {})
      profiles.value = Array.isArray(list) ? list : []
    } catch (e) {
      error.value = upperFirst(errorText(e))
    }
  }

  async function connect(args: ConnectArgs): Promise<ConnectResult> {
    const attempt = ++attemptCounter
    const current = () => attempt === attemptCounter
    const reconnecting = isReconnecting.value
    const startedAt = Date.now()
    connecting.value = true
    error.value = null
    authRefusal.value = null
    tokenOfAttempt = null
    emitStoreEvent('connection:attempt')
    if (!reconnecting) {
      priorConnectionIds.value = new Set(
        readPriorIds()
          .filter((e) => e.profile === args.profileName)
          .map((e) => e.id),
      )
    }
    const profile = args.profileName ? profiles.value.find((p) => p.name === args.profileName) : undefined
    const storedPinned = args.profileName ? (readPinnedNodes()[args.profileName] ?? null) : null
    const candidates = buildCandidates(profile, args.addresses, args.nodeId ?? null, storedPinned)
    let timeout: ReturnType<typeof setTimeout> | null = null
    try {
      const call = bridge().invoke('connect', {
        addresses: candidates.addresses,
        token: args.token,
        useTls: args.useTls,
        profileName: args.profileName,
        peerNodes: candidates.peerNodes as PeerNode[],
        preferredAddressCount: candidates.preferredAddressCount,
        preferredPeerCount: candidates.preferredPeerCount,
      })
      const timer = new Promise<never>((_, reject) => {
        timeout = setTimeout(() => reject(new Error('Connection attempt timed out')), CONNECT_TIMEOUT_MS)
      })
      const result = (await Promise.race([call, timer])) ?? {}
      if (!reconnecting) {
        const wait = startedAt + MIN_SPINNER_MS - Date.now()
        if (wait > 0) await new Promise((r) => setTimeout(r, wait))
      }
      if (!current()) return result
      connected.value = true
      staleSeconds.value = null
      connectedAddress.value = result.address ?? null
      daemonVersion.value = result.daemon_version ?? null
      daemonPlatform.value = result.platform ?? null
      setConnectionId(result.connection_id ?? null, args.profileName)
      activeProfileName.value = args.profileName
      if (args.nodeId && args.profileName) pinNode(args.profileName, args.nodeId)
      authRefusal.value = null
      // With a profile the app reads the cluster token from it; the user's own token is kept.
      const token = profile ? args.token : result.effective_token || args.token
      remembered = { addresses: candidates.addresses, token, profileName: args.profileName, useTls: args.useTls }
      manualDisconnect = false
      cancelReconnectTimer()
      isReconnecting.value = false
      reconnectAttempt.value = 0
      emitStoreEvent('connection:up', { daemonVersion: daemonVersion.value })
      if (tokenOfAttempt) keepClusterToken(args.profileName, tokenOfAttempt)
      tokenOfAttempt = null
      if (result.effective_token && profile && profile.cluster_token !== result.effective_token) {
        const updated = { ...profile, cluster_token: result.effective_token }
        bridge()
          .invoke('save_profile', { profile: updated })
          .then(() => {
            profiles.value = profiles.value.map((p) => (p.name === updated.name ? updated : p))
          })
          .catch(() => {})
      }
      return result
    } catch (e) {
      if (current()) {
        error.value = upperFirst(errorText(e))
        if (isAuthRefusal(errorText(e))) {
          authRefusal.value = errorText(e)
          cancelReconnectTimer()
          isReconnecting.value = false
          reconnectAttempt.value = 0
        }
        connected.value = false
        staleSeconds.value = null
        clearLinkFacts()
        setConnectionId(null, null)
        activeProfileName.value = null
      }
      throw e
    } finally {
      if (timeout) clearTimeout(timeout)
      if (current()) connecting.value = false
    }
  }

  // Connects with a saved profile, showing its name while it runs; a failure is kept as that
  // profile's last error (a cancelled attempt keeps none).
  async function connectProfile(profile: ConnectionProfile): Promise<void> {
    connectingProfileName.value = profile.name
    profileErrors.value = without(profileErrors.value, profile.name)
    const attempt = attemptCounter + 1
    try {
      await connect({
        addresses: profile.addresses ?? [],
        token: profile.token,
        profileName: profile.name,
        useTls: profile.use_tls === true,
      })
    } catch (e) {
      if (attempt === attemptCounter) profileErrors.value = { ...profileErrors.value, [profile.name]: upperFirst(errorText(e)) }
      throw e
    } finally {
      if (connectingProfileName.value === profile.name) connectingProfileName.value = null
    }
  }

  function scheduleReconnect(): void {
    if (!remembered || manualDisconnect || authRefusal.value) return
    isReconnecting.value = true
    reconnectAttempt.value++
    cancelReconnectTimer()
    reconnectTimer = setTimeout(runReconnect, reconnectDelay(reconnectAttempt.value))
  }

  async function runReconnect(): Promise<void> {
    reconnectTimer = null
    if (!remembered || manualDisconnect) return
    try {
      await connect({ ...remembered })
    } catch {
      if (isReconnecting.value) scheduleReconnect()
    }
  }

  // Used on resume and when the browser is online again: attempt 1, at once.
  function reconnectNow(): void {
    if (!remembered || manualDisconnect || authRefusal.value) return
    cancelReconnectTimer()
    isReconnecting.value = true
    reconnectAttempt.value = 1
    void runReconnect()
  }

  async function disconnect(): Promise<void> {
    manualDisconnect = true
    cancelReconnectTimer()
    isReconnecting.value = false
    reconnectAttempt.value = 0
    emitStoreEvent('connection:down', { gone: false })
    try {
      await bridge().invoke('disconnect', {})
    } catch (e) {
      error.value = upperFirst(errorText(e))
    }
    connected.value = false
    staleSeconds.value = null
    clearLinkFacts()
    setConnectionId(null, null)
  }

  function cancelConnect(): void {
    attemptCounter++
    connecting.value = false
    connectingProfileName.value = null
    error.value = null
    remembered = null
    manualDisconnect = true
    cancelReconnectTimer()
    isReconnecting.value = false
    reconnectAttempt.value = 0
    bridge()
      .invoke('disconnect', {})
      .catch(() => {})
  }

  function onDisconnected(payload: { reason?: string; category?: string }): void {
    const reason = typeof payload?.reason === 'string' ? payload.reason : 'connection lost'
    const category = payload?.category
    if (category === 'user') manualDisconnect = true
    emitStoreEvent('connection:down', { gone: true })
    connected.value = false
    staleSeconds.value = null
    clearLinkFacts()
    setConnectionId(null, null)
    activeProfileName.value = null
    if (pendingRestartAddress.value && remembered) {
      const first = pendingRestartAddress.value
      const params = { ...remembered, addresses: [first, ...remembered.addresses.filter((a) => a !== first)] }
      pendingRestartAddress.value = null
      error.value = 'Daemon restarted, reconnecting…'
      isReconnecting.value = true
      cancelReconnectTimer()
      reconnectTimer = setTimeout(() => {
        reconnectTimer = null
        connect(params).catch(() => {
          error.value = 'Failed to reconnect after daemon restart'
          isReconnecting.value = false
        })
      }, RESTART_RECONNECT_MS)
    } else {
      error.value = reason
      if (!manualDisconnect && remembered) scheduleReconnect()
    }
    if (!isReconnecting.value && category !== 'user') {
      useToastsStore().show({ kind: 'warning', text: `Disconnected: ${reason}` })
    }
  }

  function handle(event: string, payload: unknown): void {
    const p = (payload ?? {}) as Record<string, unknown>
    switch (event) {
      case 'zuvo:disconnected':
        onDisconnected(p as { reason?: string; category?: string })
        break
      case 'zuvo:connection-stale':
        staleSeconds.value = typeof p.seconds === 'number' ? p.seconds : 0
        break
      case 'zuvo:connection-fresh':
        staleSeconds.value = null
        break
      case 'zuvo:daemon-update-ack':
        // Whether the update is the connected node's own is for the cluster to say.
        if (p.ok === true && connected.value) {
          emitStoreEvent('connection:daemon-updating', { node: p.node_id })
        }
        break
    }
  }

  // After a gap (hidden, unfocused or suspended): reconnect when down; after a long gap probe
  // the link, and treat a dead one as lost. A link that is up recovers the visible sessions
  // (output missed while the page slept, the attachment, the claim).
  async function resume(gapMs: number): Promise<void> {
    if (!connected.value) {
      reconnectNow()
      return
    }
    if (gapMs > PROBE_GAP_MS) {
      let alive = false
      try {
        alive = (await bridge().invoke('probe_connection', { timeoutMs: 2000 })) === true
      } catch {
        alive = false
      }
      if (!alive) {
        try {
          await bridge().invoke('disconnect', {})
        } catch (e) {
          console.warn('disconnect after a failed probe', e)
        }
        onDisconnected({ reason: 'resumed from suspend', category: 'pong_timeout' })
        return
      }
    }
    await Promise.all(emitStoreEvent('connection:resumed')).catch(() => {})
  }

  // The connected daemon is about to restart: the next loss reconnects to its address first.
  function expectRestart(): void {
    if (connected.value) pendingRestartAddress.value = connectedAddress.value
  }

  function armSleep(): void {
    cancelSleep()
    if (!connected.value || sleeping.value || !batterySleepEnabled()) return
    sleepTimer = setTimeout(() => {
      sleepTimer = null
      if (document.visibilityState === 'hidden') {
        sleeping.value = true
        void disconnect()
      }
    }, batterySleepMinutes() * 60000)
  }

  function cancelSleep(): void {
    if (sleepTimer) clearTimeout(sleepTimer)
    sleepTimer = null
  }

  function wake(): void {
    sleeping.value = false
    if (!remembered) return
    manualDisconnect = false
    connect({ ...remembered }).catch(() => {})
  }

  async function scan(): Promise<void> {
    scanning.value = true
    scanDone.value = false
    scanError.value = null
    try {
      const report = await bridge().invoke('scan_for_daemons', {})
      const nodes = Array.isArray(report?.nodes) ? report.nodes : []
      scannedNodes.value = nodes.filter((n) => n?.is_zuvo_daemon === true)
      unscannedSources.value = Array.isArray(report?.unavailable) ? report.unavailable : []
    } catch (e) {
      scanError.value = errorText(e)
    } finally {
      scanning.value = false
      scanDone.value = true
    }
  }

  async function saveProfile(profile: ConnectionProfile, oldName?: string): Promise<void> {
    if (oldName && oldName !== profile.name) {
      await bridge().invoke('rename_profile', { oldName, newName: profile.name })
      // The profile's drafts and kept records go with its name.
      moveProfileData(oldName, profile.name)
      if (activeProfileName.value === oldName) activeProfileName.value = profile.name
    }
    await bridge().invoke('save_profile', { profile })
    await loadProfiles()
  }

  async function deleteProfile(name: string): Promise<void> {
    await bridge().invoke('delete_profile', { name })
    moveProfileData(name, null)
    profileErrors.value = without(profileErrors.value, name)
    await loadProfiles()
  }

  // Keeps the active profile's node list in step with the cluster: the connected node, then
  // each peer with an address. A lone status never shrinks a profile, and the same list is
  // written at most once per profile during the page's life.
  async function profileUpkeep(status: ClusterStatus): Promise<void> {
    const name = activeProfileName.value
    const profile = name ? profiles.value.find((p) => p.name === name) : undefined
    if (!name || !profile) return
    const entries: ProfileNode[] = []
    const taken = new Set<string>()
    const text = (v: unknown): string | null => (typeof v === 'string' && v ? v : null)
    const add = (n: Record<string, unknown>, address: string | null) => {
      const key = text(n.node_id) ?? address
      if (!address || !key || taken.has(key)) return
      taken.add(key)
      entries.push({
        node_id: text(n.node_id) ?? '',
        display_name: text(n.display_name),
        address,
        addresses: (Array.isArray(n.addresses) ? n.addresses : []).filter((a): a is string => typeof a === 'string' && !isLoopback(a)),
        peer_endpoint_id: text(n.tunnel_endpoint_id) ?? text(n.peer_endpoint_id),
        peer_relay_url: text(n.tunnel_relay_url) ?? text(n.peer_relay_url),
      })
    }
    add(status, connectedAddress.value)
    const peers = Array.isArray(status.peers) ? status.peers : []
    for (const peer of peers) add(peer, text(peer.address))
    if (text(status.node_id)) pinNode(name, status.node_id as string)
    if (entries.length === 0 || (entries.length < (profile.nodes?.length ?? 0) && peers.length === 0)) return
    const json = JSON.stringify(entries)
    if (json === JSON.stringify(profile.nodes ?? []) || writtenNodes.get(name) === json) return
    writtenNodes.set(name, json)
    try {
      await bridge().invoke('save_profile', { profile: { ...profile, nodes: entries, updated_at: Date.now() } })
      await loadProfiles()
    } catch (e) {
      console.warn('could not save the profile node list', e)
    }
  }

  // A cluster token that differs from the active profile's is kept there beside the user's own
  // token, which stays. One that comes while a connect runs belongs to the profile of that
  // connect, kept once it is done.
  function adoptClusterToken(token: unknown): void {
    if (typeof token !== 'string' || !token) return
    if (connecting.value) {
      tokenOfAttempt = token
      return
    }
    keepClusterToken(activeProfileName.value, token)
  }
  function keepClusterToken(name: string | null, token: string): void {
    const profile = profiles.value.find((p) => p.name === name)
    if (!profile || profile.cluster_token === token) return
    const updated = { ...profile, cluster_token: token }
    profiles.value = profiles.value.map((p) => (p === profile ? updated : p))
    bridge().invoke('save_profile', { profile: updated }).catch(() => {})
  }

  // A page that starts while the app holds a connection (its web process was started again)
  // takes that connection as it is, with its profile, instead of making a second one.
  async function adoptInstalled(): Promise<boolean> {
    let facts: Record<string, unknown> | null = null
    try {
      facts = ((await bridge().invoke('get_connection_state', {})) ?? null) as Record<string, unknown> | null
    } catch {
      return false
    }
    if (!facts || typeof facts.address !== 'string' || connected.value || connecting.value) return false
    const text = (v: unknown) => (typeof v === 'string' ? v : null)
    const profileName = text(facts.profile_name)
    const profile = profileName ? profiles.value.find((p) => p.name === profileName) : undefined
    let token = profile?.token ?? null
    if (!token) {
      const info = await bridge().invoke('get_active_connection_info', {}).catch(() => null)
      token = text(info?.token)
    }
    connected.value = true
    staleSeconds.value = null
    connectedAddress.value = facts.address
    daemonVersion.value = text(facts.daemon_version)
    daemonPlatform.value = text(facts.platform)
    priorConnectionIds.value = new Set(readPriorIds().filter((e) => e.profile === profileName).map((e) => e.id))
    setConnectionId(text(facts.connection_id), profileName)
    activeProfileName.value = profileName
    remembered = token ? { addresses: [facts.address], token, profileName, useTls: facts.use_tls === true } : null
    manualDisconnect = false
    emitStoreEvent('connection:up', { daemonVersion: daemonVersion.value })
    return true
  }

  // Connects to another node of the cluster with the active credentials, pinned to that node.
  // When it cannot be reached, the previous connection is made again (keeping the error text).
  async function switchToNode(node: { nodeId: string; addresses: string[]; displayName?: string | null }): Promise<void> {
    const all = node.addresses.filter((a) => typeof a === 'string' && a.trim() !== '')
    const reachable = all.filter((a) => !isLoopback(a))
    const addresses = reachable.length ? reachable : all
    if (!addresses.length) throw new Error('No reachable address for that node')
    const profile = profiles.value.find((p) => p.name === activeProfileName.value)
    const token = profile?.token || remembered?.token
    if (!token) throw new Error('No saved credentials to reconnect with')
    const useTls = profile ? profile.use_tls === true : (remembered?.useTls ?? false)
    const name = node.displayName || node.nodeId.slice(0, 8)
    const before = remembered ? { ...remembered } : null
    const profileName = profile?.name ?? remembered?.profileName ?? null
    switchingToNode.value = name
    try {
      await disconnect()
      await connect({ addresses, token, profileName, useTls, nodeId: node.nodeId })
    } catch (e) {
      const message = `Could not connect to ${name} - it may be offline`
      error.value = message
      if (before) {
        manualDisconnect = false
        remembered = before
        connect({ ...before })
          .catch(() => scheduleReconnect())
          .finally(() => (error.value = message))
      }
      throw e
    } finally {
      switchingToNode.value = null
    }
  }

  const statusText = () => {
    if (isReconnecting.value) return `Reconnecting (attempt ${reconnectAttempt.value})...`
    if (staleSeconds.value !== null) return `Connection stalled ${staleSeconds.value}s - waiting...`
    return connected.value ? 'Connected' : 'Disconnected'
  }

  return {
    connected, connecting, error, connectedAddress, daemonVersion, daemonPlatform, connectionId,
    priorConnectionIds, profiles, activeProfileName, connectingProfileName, profileErrors, isReconnecting,
    reconnectAttempt, sleeping, staleSeconds, switchingToNode, pendingRestartAddress, scannedNodes,
    scanning, scanDone, unscannedSources, scanError, authRefusal,
    loadProfiles, adoptInstalled, connect, connectProfile, disconnect, cancelConnect, reconnectNow, scheduleReconnect,
    handle, resume, expectRestart, switchToNode, profileUpkeep, adoptClusterToken, armSleep, cancelSleep, wake, scan, saveProfile, deleteProfile, statusText,
    hasRemembered: () => remembered !== null,
  }
})
