// "Quick new session": a terminal session started at once with the settings of the active
// project (the project of the workspace's active group, else of the focused session), shown in
// the workspace. Without a project, the active group's folder and node are used.
import { errorText } from '../../lib/storage'
import { useClusterStore } from '../../stores/cluster'
import { useConnectionStore } from '../../stores/connection'
import { useSessionsStore } from '../../stores/sessions'
import { useToastsStore } from '../../stores/toasts'
import { useWorkspaceStore } from '../../stores/workspace'
import { PROJECT_SHELL, buildNewSession, defaultUser } from './newSession'
import { projectList } from './projects'
import { newSessionSize } from '../../lib/terminal/font'

const nodeName = (nodeId: string): string => useClusterStore().nodeName(nodeId)

// False when there is nothing to start from (the caller then opens the dialog instead).
export function startQuickSession(show: (id: string) => void): boolean {
  if (!useConnectionStore().connected) return false
  const ws = useWorkspaceStore()
  const sessions = useSessionsStore()
  const cluster = useClusterStore()
  const toasts = useToastsStore()
  const group = ws.activeGroup
  const anchor = sessions.find(group?.sessions[0] ?? ws.focusedSessionId ?? '')
  const project = projectList().find((p) => p.id === anchor?.project_id)
  const size = newSessionSize()
  let request
  if (project) {
    const built = buildNewSession(
      { projectId: project.id, workingDir: project.working_dir ?? '', name: '', shell: PROJECT_SHELL, customCommand: '', runAsUser: defaultUser(project), argumentsText: '' },
      { projects: [project], shells: [], nodeOnline: (n) => cluster.isNodeOnline(n), size },
    )
    if ('error' in built) {
      const offline = project.node_id && !cluster.isNodeOnline(project.node_id)
      toasts.show({ kind: 'error', text: offline ? `Project node ${nodeName(project.node_id as string)} is offline` : built.error })
      return true
    }
    request = built.request
  } else if (group && group.path) {
    let nodeId = group.nodeId ?? null
    if (nodeId && !cluster.isNodeOnline(nodeId)) {
      toasts.show({ kind: 'warning', text: `Session node ${nodeName(nodeId)} is offline - starting on the connected node instead` })
      nodeId = null
    }
    request = { workingDir: group.path, mode: 'pty', nodeId, cols: size.cols, rows: size.rows }
  } else return false
  sessions
    .createSession(request)
    .then((id) => {
      ws.switchTab(id)
      show(id)
    })
    .catch((e: unknown) => toasts.show({ kind: 'error', text: `Failed to create session: ${errorText(e)}` }))
  return true
}
