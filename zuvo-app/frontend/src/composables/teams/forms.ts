// What the team forms give: the arguments of a new team or worker from what the user typed,
// the agent as the daemon's tagged object, and a new worker's defaults from its team.
import type { CreateTeamFields, PermissionMode, SpawnWorkerFields, Team, TeamAgent } from '../../stores/teams'

export type AgentChoice = 'claude' | 'codex' | 'opencode' | 'openrouter' | 'copilot' | 'llama' | 'custom'

export const AGENT_CHOICES: Array<{ value: AgentChoice; label: string }> = [
  { value: 'claude', label: 'Claude' },
  { value: 'codex', label: 'Codex' },
  { value: 'opencode', label: 'OpenCode' },
  { value: 'openrouter', label: 'OpenRouter' },
  { value: 'copilot', label: 'Copilot' },
  { value: 'llama', label: 'Llama' },
  { value: 'custom', label: 'Custom' },
]

export const PERMISSION_CHOICES: Array<{ value: PermissionMode; label: string }> = [
  { value: 'bypass', label: 'Bypass - full autonomy' },
  { value: 'accept_edits', label: 'Accept edits - edits auto-approved' },
  { value: 'plan', label: 'Plan - read-only' },
]

export const TIER_CHOICES = ['fast', 'balanced', 'deep'] as const

export const NAME_AND_DIR_REQUIRED = 'Name and working directory are required'
export const CUSTOM_NEEDS_COMMAND = 'Custom agents need a command path'
export const DIR_REQUIRED = 'Working directory is required'

const WIRE: Record<Exclude<AgentChoice, 'custom'>, Exclude<TeamAgent, { kind: 'custom' }>['kind']> = {
  claude: 'claude', codex: 'codex', opencode: 'open_code', openrouter: 'open_router', copilot: 'copilot', llama: 'llama',
}

// The agent object the daemon reads, or an error text.
export function agentOf(choice: AgentChoice, command: string, model = ''): TeamAgent | { error: string } {
  if (choice === 'custom') {
    if (!command.trim()) return { error: CUSTOM_NEEDS_COMMAND }
    return { kind: 'custom', command: command.trim(), args: null }
  }
  return { kind: WIRE[choice], args: null, model: model.trim() || null }
}

export interface CreateTeamForm {
  name: string
  workingDir: string
  agent: AgentChoice
  command: string
  model: string
  permissionMode: PermissionMode
  nodeId: string
  projectId: string
}

export const emptyCreateForm = (): CreateTeamForm => ({
  name: '', workingDir: '', agent: 'claude', command: '', model: '', permissionMode: 'bypass', nodeId: '', projectId: '',
})

export function createTeamFields(form: CreateTeamForm): { fields: CreateTeamFields } | { error: string } {
  if (!form.name.trim() || !form.workingDir.trim()) return { error: NAME_AND_DIR_REQUIRED }
  const agent = agentOf(form.agent, form.command, form.model)
  if ('error' in agent) return agent
  return {
    fields: {
      name: form.name.trim(),
      workingDir: form.workingDir.trim(),
      agent,
      permissionMode: form.permissionMode,
      nodeId: form.nodeId || null,
      projectId: form.projectId || null,
    },
  }
}

export interface WorkerForm {
  workingDir: string
  agent: AgentChoice
  command: string
  model: string
  name: string
  role: string
  tier: string
}

// A new worker starts in the leader session's folder, else the team's root, else its project's
// folder, else "."; with the leader's agent when that is Codex, OpenCode or OpenRouter, else Claude.
export function workerDefaults(team: Team, leaderDir: string | null | undefined, projectDir: string | null | undefined): WorkerForm {
  const kind = team.leader_agent?.kind
  const agent: AgentChoice = kind === 'codex' ? 'codex' : kind === 'open_code' ? 'opencode' : kind === 'open_router' ? 'openrouter' : 'claude'
  return { workingDir: leaderDir || team.root_dir || projectDir || '.', agent, command: '', model: '', name: '', role: '', tier: '' }
}

export function workerFields(form: WorkerForm): { fields: SpawnWorkerFields } | { error: string } {
  if (!form.workingDir.trim()) return { error: DIR_REQUIRED }
  const agent = agentOf(form.agent, form.command, form.model)
  if ('error' in agent) return agent
  return {
    fields: {
      workingDir: form.workingDir.trim(),
      agent,
      name: form.name.trim() || null,
      role: form.role.trim() || null,
      tier: form.tier || null,
    },
  }
}
