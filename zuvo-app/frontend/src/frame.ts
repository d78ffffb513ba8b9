// Start-up of the page and the work that follows the connection: listeners before anything
// connects, profiles, the default profile, resume handling, and the periodic cluster refresh.
import { watch } from 'vue'
import type { Router } from 'vue-router'
import type { Bridge } from './bridge'
import { openTarget, registerEventRoutes } from './events'
import { startDiagnostics } from './lib/diagnostics'
import { installResumeHandling, isTouchDevice } from './composables/resume'
import { useAppStore } from './stores/app'
import { useClusterStore } from './stores/cluster'
import { useConnectionStore } from './stores/connection'
import { linkStores } from './stores/links'
import { useSessionsStore } from './stores/sessions'
import { startClientUpdatePoll } from './stores/update'
import { useWorkspaceStore } from './stores/workspace'

export const CLUSTER_REFRESH_MS = 30000
// How long opening a terminal session waits for its history before the view is built.
export const HISTORY_WAIT_MS = 100

// Refreshes on connect and every 30 s while connected; the result stops it.
export function installClusterRefresh(bridge: Bridge): () => void {
  const connection = useConnectionStore()
  const cluster = useClusterStore()
  let timer: ReturnType<typeof setInterval> | null = null
  const stop = watch(
    () => connection.connected,
    (now, before) => {
      if (timer) clearInterval(timer)
      timer = null
      if (!now) return
      if (!before) {
        useSessionsStore().error = null
        for (const name of ['list_projects', 'list_tasks', 'list_teams'] as const) bridge.invoke(name).catch(() => {})
        if (isTouchDevice() && document.visibilityState === 'hidden') connection.armSleep()
        // The disconnection cleared the session list, and the recovery refreshes only a synced
        // one: without this a reconnected page would not know its sessions until a view asks.
        const sessions = useSessionsStore()
        if (!sessions.sessionListSynced) sessions.refreshSessions().catch(() => {})
        // Sessions shown before a reconnect resume after their last applied output.
        void sessions.recoverCurrentSession(useWorkspaceStore().shownSessions).catch(() => {})
      }
      void cluster.refresh()
      timer = setInterval(() => void cluster.refresh(), CLUSTER_REFRESH_MS)
    },
  )
  return () => {
    stop()
    if (timer) clearInterval(timer)
  }
}

// `firstContent` settles once the first view is on the screen: what can wait for it does.
export async function startFrame(bridge: Bridge, router: Router, firstContent?: Promise<unknown>): Promise<() => void> {
  const offDiagnostics = startDiagnostics(undefined, undefined, firstContent)
  const unlinkStores = linkStores()
  const app = useAppStore()
  const facts = app.loadFacts()
  const offRoutes = registerEventRoutes(bridge, router)
  // Opening a terminal session: its history is asked for before the view is built, and the
  // view waits for it a short while (on loopback it comes within a few ms), its screen opened
  // meanwhile. A screen with its history at hand when built, or when it comes during the wait,
  // writes it at once, so the view's first frames show it; a history that comes later (after the
  // wait, or from a session known to answer slower) is written when it arrives.
  const offPrefetch = router.beforeEach(async (to) => {
    if (to.name !== 'session-detail') return
    const sessions = useSessionsStore()
    const id = String(to.params.id)
    const history = sessions.prefetchHistory(id)
    if (!history || sessions.historyRttMs > HISTORY_WAIT_MS) return
    // The terminal's code (the emulator is the largest library) loads with the first screen,
    // not at start.
    const { openScreenAhead } = await import('./composables/terminal/source')
    openScreenAhead(id)
    await Promise.race([history.catch(() => {}), new Promise((resolve) => setTimeout(resolve, HISTORY_WAIT_MS))])
  })
  app.setOpener((target) => openTarget(router, target))
  const offApp = app.listen()
  const connection = useConnectionStore()
  if (!connection.connected) startClientUpdatePoll()
  const offRefresh = installClusterRefresh(bridge)
  await connection.loadProfiles()
  // After a restart of the web process the app may still hold its connection: the page takes it.
  await connection.adoptInstalled()
  const preferred = connection.profiles.find((p) => p.is_default)
  if (!connection.connected && preferred) connection.connectProfile(preferred).catch(() => {})
  const offResume = installResumeHandling()
  await facts
  return () => {
    offRoutes()
    offPrefetch()
    offApp()
    offRefresh()
    offResume()
    offDiagnostics()
    unlinkStores()
  }
}
