// Claims and the attachment: which sessions this client holds (by its connection id, or by
// its profile without one), taking back a claim that was ours, attaching and detaching, and
// recovering the sessions on the screen after a reconnect or a resume.
import { ref, type Ref } from 'vue'
import { useBridge } from '../../bridge'
import { isTouchDevice } from '../../lib/device'
import { useClusterStore } from '../cluster'
import { useConnectionStore } from '../connection'
import { CREATION_PENDING_MS, readRecentLocal } from './list'
import type { FindSession, SessionInfo } from './types'

export interface ClaimHooks {
  find: FindSession
  upsert(s: SessionInfo): void
  sessionListSynced: Ref<boolean>
  refreshSessions(): Promise<void>
  resumeOutput(id: string): Promise<void>
}

export function createClaims(hooks: ClaimHooks) {
  const { find } = hooks
  const currentSessionId = ref<string | null>(null)
  const attached = ref(false)
  const lastClaimHolder = new Map<string, string>()
  const autoClaims = new Map<string, Promise<boolean>>()
  // After a reconnect: the sessions to take back once a list or a creation names them (the list
  // is cleared at the drop and comes after the recovery has started).
  const reclaimAwaited = new Set<string>()

  const bridge = () => useBridge()

  function recordClaim(s: SessionInfo): void {
    if (typeof s.claim_id === 'string' && s.claim_id) lastClaimHolder.set(s.id, s.claim_id)
  }

  function onClaimed(id: string, p: Record<string, unknown>): void {
    const s = find(id)
    if (s) hooks.upsert({ ...s, claimed_by: (p.claimed_by as string | null) ?? null, claim_id: (p.claim_id as string | null) ?? null })
    if (typeof p.claim_id === 'string' && p.claim_id) lastClaimHolder.set(id, p.claim_id)
  }

  function isOwned(s: SessionInfo | undefined): boolean {
    if (!s) return false
    const connection = useConnectionStore()
    if (connection.connectionId) return s.claim_id === connection.connectionId
    return !s.claim_id || s.claimed_by === connection.activeProfileName
  }

  function canAutoReclaim(s: SessionInfo, claimNeverOwned: boolean): boolean {
    const connection = useConnectionStore()
    const mine = (c: string | null | undefined) => !!c && (c === connection.connectionId || connection.priorConnectionIds.has(c))
    if (s.claim_id) return mine(s.claim_id)
    if (claimNeverOwned || readRecentLocal().some((e) => e.id === s.id)) return true
    return mine(lastClaimHolder.get(s.id))
  }

  async function claimSession(id: string, force: boolean): Promise<void> {
    await bridge().invoke('claim_session', { sessionId: id, force, reclaimConnectionIds: [...useConnectionStore().priorConnectionIds] })
  }

  function autoClaimSession(id: string, claimNeverOwned = !isTouchDevice()): Promise<boolean> {
    const inFlight = autoClaims.get(id)
    if (inFlight) return inFlight
    const run = (async () => {
      for (let attempt = 0; attempt < 4; attempt++) {
        const connection = useConnectionStore()
        const s = find(id)
        if (isOwned(s)) return true
        if (!connection.connected || !connection.connectionId || !s) return false
        if (!useClusterStore().isNodeOnline(s.node_id) || !canAutoReclaim(s, claimNeverOwned)) return false
        await claimSession(id, false).catch(() => {})
        if (isOwned(find(id))) return true
        await new Promise((r) => setTimeout(r, 1250))
      }
      return isOwned(find(id))
    })().finally(() => autoClaims.delete(id))
    autoClaims.set(id, run)
    return run
  }

  // A list or a creation arrived: each awaited session it names is claimed again where it may be.
  function listed(): void {
    for (const id of [...reclaimAwaited]) {
      const s = find(id)
      if (!s) continue
      reclaimAwaited.delete(id)
      if (!isOwned(s) && canAutoReclaim(s, !isTouchDevice())) void autoClaimSession(id).catch(() => false)
    }
  }

  async function attachSession(id: string): Promise<void> {
    await bridge().invoke('attach_session', { sessionId: id })
    currentSessionId.value = id
    attached.value = true
  }

  async function detachSession(id: string): Promise<void> {
    if (currentSessionId.value === id) attached.value = false
    await bridge().invoke('detach_session', { sessionId: id })
  }

  function onAttached(id: string): void {
    currentSessionId.value = id
    attached.value = true
  }

  function onDetached(id: string): void {
    if (currentSessionId.value === id) attached.value = false
  }

  // After a connect or resume: refresh the list, resume what is shown, recover the current
  // session, and take back the claim of every session on the screen and of each created here in
  // the last 30 s, once the list names it.
  async function recoverCurrentSession(visible: string[]): Promise<void> {
    const { refreshSessions, resumeOutput } = hooks
    const now = Date.now()
    reclaimAwaited.clear()
    for (const id of visible) reclaimAwaited.add(id)
    if (currentSessionId.value) reclaimAwaited.add(currentSessionId.value)
    for (const e of readRecentLocal(now)) if (now - e.savedAt <= CREATION_PENDING_MS) reclaimAwaited.add(e.id)
    if (hooks.sessionListSynced.value) {
      listed()
      refreshSessions().catch(() => {})
      setTimeout(() => refreshSessions().catch(() => {}), 4000)
    }
    // A touch device resumes one session after another (its link and memory are the scarcer).
    if (isTouchDevice()) for (const v of visible) await resumeOutput(v).catch(() => {})
    else await Promise.all(visible.map((v) => resumeOutput(v).catch(() => {})))
    const id = currentSessionId.value
    const s = id ? find(id) : undefined
    if (!id || (s && !useClusterStore().isNodeOnline(s.node_id))) return
    if (!visible.includes(id)) await resumeOutput(id).catch(() => {})
    await bridge().invoke('attach_session', { sessionId: id }).catch(() => {})
  }

  function forget(id: string): void {
    lastClaimHolder.delete(id)
    if (currentSessionId.value === id) {
      currentSessionId.value = null
      attached.value = false
    }
  }

  return {
    currentSessionId, attached, recordClaim, onClaimed, isOwned, canAutoReclaim, claimSession, autoClaimSession,
    attachSession, detachSession, onAttached, onDetached, recoverCurrentSession, listed, forget,
    clear: () => void (attached.value = false),
  }
}
