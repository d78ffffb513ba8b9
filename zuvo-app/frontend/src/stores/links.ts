// What one store does when another announces something: the connection and cluster stores
// only announce (lib/storeEvents.ts), and this is the one place that knows who reacts. Linked
// once per page; each reaction finds its stores when it runs.
import { sshSessionLookup } from './sshSessions'
import { onStoreEvent } from '../lib/storeEvents'
import { endWaits } from '../lib/waits'
import { useClusterStore } from './cluster'
import { useConnectionStore } from './connection'
import { useAgentAssetsStore, useAgentDocsStore, useChatsStore, useFilesStore, useGitStore, useNodeFilesStore, useNotesStore, useOpenRouterStore, useProjectUsageStore, useSshStore, useTasksStore } from './domains'
import { useRemoteUpdateStore } from './remoteUpdate'
import { useScopeStore } from './scope'
import { useSessionsStore } from './sessions'
import { startClientUpdatePoll, useUpdateStore } from './update'
import { useWorkspaceStore } from './workspace'

let unlink: (() => void) | null = null

export function linkStores(): () => void {
  if (unlink) return unlink
  const offs = [
    // The scope follows each connection from its attempt (or from a connection the page takes
    // over): what came before belongs to no connection that will be ready.
    onStoreEvent('connection:attempt', () => {
      useClusterStore().reset()
      useScopeStore().dropHeld()
    }),
    // Another connection's records: the lists kept of this one are shown instead.
    onStoreEvent('scope:changed', ({ moved }) => {
      if (!moved) return
      useSshStore().loadCache()
      useAgentDocsStore().loadCache()
      useAgentAssetsStore().loadCache()
      useTasksStore().loadMoves()
      useWorkspaceStore().reloadLayouts()
    }),
    onStoreEvent('connection:up', ({ daemonVersion }) => {
      useScopeStore()
      useUpdateStore().start()
      useRemoteUpdateStore().onConnected(daemonVersion)
      // The vault is listed again; unsaved note text stays as it is.
      void useNotesStore().reconnected()
      // What the repository views and the chats show is asked for again.
      useGitStore().reconnected()
      void useChatsStore().reconnected()
      // The folders shown are listed again, and a save whose answer was lost is checked.
      void useFilesStore().reconnected()
      void useNodeFilesStore().reconnected()
      void useSshStore().reconnected()
    }),
    // A link that is gone takes with it the sessions' bookkeeping, the chats and the repository
    // view.
    onStoreEvent('connection:down', ({ gone }) => {
      // No answer comes over a link that is down: every wait on one ends now.
      endWaits('disconnected')
      if (gone) {
        useSessionsStore().dropBookkeeping()
        useChatsStore().clear()
        useGitStore().clear()
      }
      // Nothing waits for an answer over a link that is down; the record lists fall back to
      // their caches.
      useSshStore().reset()
      useAgentDocsStore().reset()
      useAgentAssetsStore().reset()
      useOpenRouterStore().clear()
      useClusterStore().reset()
      useUpdateStore().stop()
      startClientUpdatePoll()
    }),
    onStoreEvent('connection:daemon-updating', ({ node }) => {
      if (node == null || node === useClusterStore().connectedNodeId) useConnectionStore().expectRestart()
    }),
    onStoreEvent('connection:resumed', () => useSessionsStore().recoverCurrentSession(useWorkspaceStore().shownSessions)),
    onStoreEvent('cluster:status', (status) => void useConnectionStore().profileUpkeep(status)),
    onStoreEvent('cluster:token', (token) => useConnectionStore().adoptClusterToken(token)),
    onStoreEvent('cluster:restart-expected', () => useConnectionStore().expectRestart()),
    onStoreEvent('ssh:session-lookup', () => sshSessionLookup),
    onStoreEvent('teams:session', (session) => useSessionsStore().handle('zuvo:session-created', { session })),
    // A deleted project takes its sessions and its usage count with it.
    onStoreEvent('projects:deleted', (id) => {
      useSessionsStore().dropProjectSessions(id)
      useFilesStore().reset(id)
      void useProjectUsageStore().forget(id)
    }),
  ]
  const off = () => {
    offs.forEach((f) => f())
    unlink = null
  }
  unlink = off
  return off
}
