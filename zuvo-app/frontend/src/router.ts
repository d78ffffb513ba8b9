// Routes in history mode: the app's scheme answers every unknown path with index.html. Views
// load on first visit; `requiresWrite` marks the routes that need a connection.
import { createRouter, createWebHistory, type RouteRecordRaw, type Router } from 'vue-router'

// Every route names its view: one without a view does not type-check.
export const route = (path: string, name: string, requiresWrite: boolean, title: string, description: string,
  component: NonNullable<RouteRecordRaw['component']>): RouteRecordRaw => ({
  path,
  name,
  component,
  meta: { requiresWrite, title, description },
})

export const routes: RouteRecordRaw[] = [
  { path: '/', redirect: '/workspace' },
  route('/workspace', 'workspace', true, 'Terminals', 'Open and arrange terminal sessions on your nodes.', () => import('./views/WorkspaceView.vue')),
  route('/connect', 'connect', false, 'Connection', 'Connection profiles and quick connect.', () => import('./views/ConnectView.vue')),
  route('/sessions', 'sessions', true, 'Sessions', 'Browse and manage the sessions of the cluster.', () => import('./views/SessionsView.vue')),
  route('/sessions/:id', 'session-detail', true, 'Session', 'One session and its output.', () => import('./views/SessionView.vue')),
  route('/chats', 'chats', true, 'Chats', 'Chat with agents about your projects.', () => import('./views/ChatsView.vue')),
  route('/projects', 'projects', true, 'Projects', 'Projects and their working folders.', () => import('./views/ProjectsView.vue')),
  route('/files', 'files', true, 'Files', 'Browse and edit files on the nodes.', () => import('./views/FilesView.vue')),
  route('/ssh', 'ssh', true, 'SSH', 'Saved SSH connections and credentials.', () => import('./views/SshView.vue')),
  route('/notes', 'notes', false, 'Notes', 'Your notes.', () => import('./views/NotesView.vue')),
  route('/agent-docs', 'agent-docs', true, 'Agent Docs', 'Agent documents and assets.', () => import('./views/AgentDocsView.vue')),
  route('/tasks', 'tasks', true, 'Tasks', 'Scheduled tasks and their runs.', () => import('./views/TasksView.vue')),
  route('/teams', 'teams', true, 'Teams', 'Agent teams and their messages.', () => import('./views/TeamsView.vue')),
  route('/teams/:id', 'team-detail', true, 'Team', 'One team.', () => import('./views/TeamDetailView.vue')),
  route('/cluster', 'cluster', false, 'Cluster', 'The nodes of the cluster and their state.', () => import('./views/ClusterView.vue')),
  route('/settings', 'settings', false, 'Settings', 'Preferences of this client and the cluster.', () => import('./views/SettingsView.vue')),
  route('/logs', 'logs', false, 'Logs', 'Logs and diagnostics.', () => import('./views/LogsView.vue')),
]

// Routes whose main area clips its overflow; every other route scrolls.
export const CLIPPED_ROUTES = new Set(['workspace', 'session-detail', 'notes', 'chats', 'team-detail'])

const CHUNK_FAILURE = /Failed to fetch dynamically imported module|error loading dynamically imported module|Importing a module script failed/
const RELOAD_KEY = 'zuvo:chunk-reload-at'

// Asks for the code of the view at `path` (through a redirect) at once, so that it comes while
// the frame is built: the first navigation, which starts after the page's script, finds it.
export function loadViewOf(router: Router, path: string): void {
  let matched = router.resolve(path).matched
  const redirect = matched.at(-1)?.redirect
  if (typeof redirect === 'string') matched = router.resolve(redirect).matched
  for (const record of matched) {
    const view = record.components?.default
    if (typeof view === 'function' && !('__vccOpts' in view)) void (view as () => Promise<unknown>)()?.catch?.(() => {})
  }
}

export function createAppRouter() {
  const router = createRouter({ history: createWebHistory('/'), routes })
  // A view whose chunk cannot load (the app was updated underneath): reload the target path,
  // at most once per 10 s.
  router.onError((error, to) => {
    if (!CHUNK_FAILURE.test(String((error as Error)?.message ?? error))) return
    const last = Number(sessionStorage.getItem(RELOAD_KEY) ?? 0)
    if (Date.now() - last < 10000) return
    sessionStorage.setItem(RELOAD_KEY, String(Date.now()))
    window.location.assign(to.fullPath)
  })
  return router
}
