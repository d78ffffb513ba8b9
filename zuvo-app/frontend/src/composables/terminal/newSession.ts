// The new-session dialog's rules: what it requires, which shell it runs, and the request it
// sends. The last shell choice and custom command are remembered for the next dialog.
import { readText, writeText } from '../../lib/storage'
import type { ProjectInfo } from './projects'

export const SHELL_KEY = 'new-session-shell'
export const CUSTOM_COMMAND_KEY = 'new-session-custom-command'
export const CUSTOM_SHELL = '__custom__'
export const PROJECT_SHELL = '__project__'

// A shell preset of a node: {name, program, arguments, enabled}.
export interface NodeShell {
  name: string
  program: string
  arguments: string[]
}

export function nodeShells(raw: unknown): NodeShell[] {
  if (!Array.isArray(raw)) return []
  return raw.flatMap((c) => {
    const r = (c ?? {}) as Record<string, unknown>
    if (typeof r.name !== 'string' || typeof r.program !== 'string' || !r.name || !r.program || r.enabled === false) return []
    const args = Array.isArray(r.arguments) ? r.arguments.filter((a): a is string => typeof a === 'string') : []
    return [{ name: r.name, program: r.program, arguments: args }]
  })
}

export interface NewSessionForm {
  projectId: string
  workingDir: string
  name: string
  // "" = the node's default shell, PROJECT_SHELL, CUSTOM_SHELL or the name of a node preset.
  shell: string
  customCommand: string
  runAsUser: string
  // One argument per line.
  argumentsText: string
}

export interface NewSessionContext {
  projects: ProjectInfo[]
  shells: NodeShell[]
  nodeOnline(nodeId: string | null | undefined): boolean
  size: { cols: number; rows: number }
}

export interface NewSessionRequest {
  workingDir: string
  mode: 'pty'
  name: string | null
  arguments: string[] | null
  command: string | null
  projectId: string
  runAsUser: string | null
  nodeId: string | null
  cols: number
  rows: number
}

export function splitArguments(text: string): string[] {
  return text.split(/\r?\n/).map((l) => l.trim()).filter(Boolean)
}

// The request for the form, or the reason it cannot be sent.
export function buildNewSession(form: NewSessionForm, ctx: NewSessionContext): { request: NewSessionRequest } | { error: string } {
  const project = ctx.projects.find((p) => p.id === form.projectId)
  if (!project) return { error: 'Select a project before creating a session.' }
  const workingDir = form.workingDir.trim()
  if (!workingDir) return { error: 'Working directory is required.' }
  if (!ctx.nodeOnline(project.node_id)) return { error: 'The project node is offline. Reconnect it before starting a session.' }
  const typed = splitArguments(form.argumentsText)
  let command: string | null = null
  let args = typed
  if (form.shell === CUSTOM_SHELL) {
    command = form.customCommand.trim() || null
    if (!command) return { error: 'Enter the command to run.' }
  } else if (form.shell === PROJECT_SHELL) {
    command = typeof project.default_shell === 'string' && project.default_shell ? project.default_shell : null
  } else if (form.shell) {
    const preset = ctx.shells.find((s) => s.name === form.shell)
    if (preset) {
      command = preset.program
      args = [...preset.arguments, ...typed]
    }
  }
  return {
    request: {
      workingDir, mode: 'pty', name: form.name.trim() || null, arguments: args.length ? args : null, command,
      projectId: project.id, runAsUser: form.runAsUser.trim() || null, nodeId: project.node_id ?? null,
      cols: ctx.size.cols, rows: ctx.size.rows,
    },
  }
}

// The project's default user: the "*" entry of its run-as users.
export function defaultUser(project: ProjectInfo | undefined): string {
  const users = project?.run_as_users
  if (users && typeof users === 'object' && !Array.isArray(users)) {
    const star = (users as Record<string, unknown>)['*']
    if (typeof star === 'string') return star
  }
  return ''
}

// The form a dialog opens with: the remembered shell choice and custom command.
export function initialForm(project: ProjectInfo | undefined): NewSessionForm {
  return {
    projectId: project?.id ?? '', workingDir: project?.working_dir ?? '', name: '',
    shell: readText(SHELL_KEY) ?? (project?.default_shell ? PROJECT_SHELL : ''),
    customCommand: readText(CUSTOM_COMMAND_KEY) ?? '', runAsUser: defaultUser(project), argumentsText: '',
  }
}

export function rememberShell(form: NewSessionForm): void {
  writeText(SHELL_KEY, form.shell)
  if (form.shell === CUSTOM_SHELL) writeText(CUSTOM_COMMAND_KEY, form.customCommand.trim())
}
