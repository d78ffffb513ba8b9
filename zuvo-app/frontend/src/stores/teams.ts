// Agent teams: the teams the daemon reports, each team's chat messages in order, and the agent
// models per provider. Every command answers at once; what the daemon says comes back as
// "zuvo:team-*" events. Sessions that come with a team event go to the sessions store through
// the store links.
import { defineStore } from 'pinia'
import { useBridge } from '../bridge'
import type { TeamAgent } from '../bridge/commands'
import { keepingError, listWith, singleFlight } from '../lib/calls'
import { emitStoreEvent } from '../lib/storeEvents'
import { answered, waitKeyed } from '../lib/waits'

// The user as a message's sender, and "no leader" as a team's leader session.
export const NIL_UUID = '00000000-0000-0000-0000-000000000000'

export const NO_WORKER = 'Add a Zuvo worker before sending a message'
export const NO_LEADER = 'This team has no Zuvo leader session'

export type AgentKind = 'claude' | 'codex' | 'open_code' | 'open_router' | 'copilot' | 'llama' | 'custom'
export type { TeamAgent }
export type PermissionMode = 'bypass' | 'accept_edits' | 'plan'

export interface WorkerResult {
  success?: boolean | null
  result?: string | null
  reported_at?: string
  reported_via?: string
}

export interface Team {
  id: string
  name: string
  project_id?: string | null
  root_dir?: string | null
  leader_session_id: string
  worker_session_ids?: string[]
  worker_results?: Record<string, WorkerResult>
  worker_roles?: Record<string, string>
  permission_mode?: PermissionMode
  leader_agent?: TeamAgent
  headless?: boolean
  updated_at?: string
  final_result?: string | null
  leader_instructions?: string | null
  worker_instructions?: string | null
  [key: string]: unknown
}

export interface TeamMessage {
  id: string
  from_session_id: string
  to_session_id?: string | null
  payload: string
  sent_at: string
}

export interface ModelInfo { provider: string; id: string; label: string; tier?: string; recommended?: boolean; [key: string]: unknown }

// Who a team chat message goes to: everyone, the leader, or one worker's session.
export type MessageTarget = 'broadcast' | 'leader' | { worker: string }

export interface CreateTeamFields {
  name: string
  workingDir: string
  arguments?: string[] | null
  projectId?: string | null
  agent?: TeamAgent | null
  permissionMode?: PermissionMode | null
  nodeId?: string | null
}

export interface SpawnWorkerFields {
  workingDir: string
  arguments?: string[] | null
  name?: string | null
  agent?: TeamAgent | null
  role?: string | null
  tier?: string | null
}

export interface UpdateTeamFields {
  name?: string | null
  leaderInstructions?: string | null
  workerInstructions?: string | null
  permissionMode?: PermissionMode | null
  summary?: string | null
}

type Obj = Record<string, unknown>
const isObj = (v: unknown): v is Obj => !!v && typeof v === 'object' && !Array.isArray(v)
const str = (v: unknown): string => (typeof v === 'string' ? v : '')

// A time as milliseconds; an unparsable one counts as 0.
const timeOf = (v: unknown): number => {
  const t = typeof v === 'string' ? Date.parse(v) : NaN
  return Number.isFinite(t) ? t : 0
}

const asTeam = (v: unknown): Team | null => (isObj(v) && typeof v.id === 'string' ? (v as Team) : null)

// Adds a new team; replaces a known one only when the new record is not older.
export function upsertTeam(teams: Team[], team: Team): Team[] {
  const at = teams.findIndex((t) => t.id === team.id)
  if (at < 0) return [...teams, team]
  if (timeOf(team.updated_at) < timeOf(teams[at].updated_at)) return teams
  const next = teams.slice()
  next[at] = team
  return next
}

// Merges messages by id (a later copy replaces an earlier one), ordered by sending time, then id.
export function mergeMessages(current: TeamMessage[], incoming: unknown[]): TeamMessage[] {
  const byId = new Map(current.map((m) => [m.id, m]))
  for (const m of incoming) if (isObj(m) && typeof m.id === 'string') byId.set(m.id, m as unknown as TeamMessage)
  return [...byId.values()].sort((a, b) => timeOf(a.sent_at) - timeOf(b.sent_at) || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0))
}

// The teams without a project, or whose project is visible; every team while the visible
// projects are not known.
export function visibleTeams(teams: Team[], visibleProjectIds: ReadonlySet<string> | null): Team[] {
  if (!visibleProjectIds) return teams
  return teams.filter((t) => !t.project_id || visibleProjectIds.has(t.project_id))
}

export const hasLeader = (team: Team): boolean => !!team.leader_session_id && team.leader_session_id !== NIL_UUID

// The models of an answer grouped by provider: the provider the answer names gets exactly its
// group (none: an empty list); an answer that names none replaces every list.
export function applyModels(current: Record<string, ModelInfo[]>, provider: string | null, models: ModelInfo[]): Record<string, ModelInfo[]> {
  const groups: Record<string, ModelInfo[]> = {}
  for (const m of models) {
    const key = str(m.provider) || provider || ''
    ;(groups[key] ??= []).push(m)
  }
  if (!provider) return groups
  return { ...current, ...groups, [provider]: groups[provider] ?? [] }
}

const listing = singleFlight()

export const useTeamsStore = defineStore('teams', {
  state: () => ({
    teams: [] as Team[],
    teamMessages: {} as Record<string, TeamMessage[]>,
    modelsByProvider: {} as Record<string, ModelInfo[]>,
    modelsLoading: false,
    lastError: null as string | null,
    // Why the last list request failed (cleared when one is sent or the list comes), for the
    // view's error with its Retry.
    listError: null as string | null,
    // The last payload of each event, for views that only read a list (the sessions view).
    last: {} as Record<string, unknown>,
    received: 0,
  }),
  getters: {
    byId: (state) => (id: string) => state.teams.find((t) => t.id === id) ?? null,
  },
  actions: {
    handle(event: string, payload: unknown): void {
      const p = isObj(payload) ? payload : {}
      this.received++
      this.last[event] = payload
      switch (event) {
        case 'zuvo:team-list':
          answered('teams:list')
          this.listError = null
          for (const v of Array.isArray(p.teams) ? p.teams : []) this.upsert(asTeam(v))
          break
        case 'zuvo:team-created':
          this.upsert(asTeam(p.team))
          if (isObj(p.leader_session)) emitStoreEvent('teams:session', p.leader_session)
          break
        case 'zuvo:worker-spawned':
          this.upsert(asTeam(p.team))
          if (isObj(p.worker_session)) emitStoreEvent('teams:session', p.worker_session)
          break
        case 'zuvo:team-updated':
          this.upsert(asTeam(p.team))
          break
        case 'zuvo:team-deleted': {
          const id = str(p.team_id)
          this.teams = this.teams.filter((t) => t.id !== id)
          const { [id]: _gone, ...rest } = this.teamMessages
          this.teamMessages = rest
          break
        }
        case 'zuvo:team-worker-result-received': {
          const team = this.teams.find((t) => t.id === p.team_id)
          const worker = str(p.worker_session_id)
          if (!team || !worker) break
          const entry: WorkerResult = {
            success: typeof p.success === 'boolean' ? p.success : null,
            result: typeof p.result === 'string' ? p.result : null,
            reported_at: new Date().toISOString(),
            reported_via: str(p.reported_via) || 'explicit',
          }
          team.worker_results = { ...(team.worker_results ?? {}), [worker]: entry }
          break
        }
        case 'zuvo:team-message': {
          const id = str(p.team_id)
          if (id && isObj(p.message)) this.teamMessages = { ...this.teamMessages, [id]: mergeMessages(this.teamMessages[id] ?? [], [p.message]) }
          break
        }
        case 'zuvo:team-message-history': {
          const id = str(p.team_id)
          if (id) this.teamMessages = { ...this.teamMessages, [id]: mergeMessages(this.teamMessages[id] ?? [], Array.isArray(p.messages) ? p.messages : []) }
          break
        }
        case 'zuvo:agent-model-list':
          this.modelsByProvider = applyModels(this.modelsByProvider, str(p.provider) || null, Array.isArray(p.models) ? (p.models as ModelInfo[]) : [])
          this.modelsLoading = false
          answered('agent-models')
          break
      }
    },
    upsert(team: Team | null): void {
      if (team) this.teams = upsertTeam(this.teams, team)
    },
    // Runs `call`; a failure is kept as lastError and rethrown.
    run<T>(call: () => Promise<T>): Promise<T> {
      return keepingError(this, call)
    },
    // Single-flight: a refresh while one is being sent shares it.
    // The list ends with its answer, or with listError at 30 s, on an unreadable answer or a
    // dropped link; a refused request ends it at once.
    refresh(): Promise<void> {
      return listWith(this, 'teams:list', 'zuvo:team-list', 'Could not list the teams', () => listing(() => useBridge().invoke('list_teams')))
    },
    create(fields: CreateTeamFields): Promise<unknown> {
      const args = { arguments: null, projectId: null, agent: null, permissionMode: null, nodeId: null, ...fields }
      return this.run(() => useBridge().invoke('create_team', args))
    },
    spawnWorker(teamId: string, fields: SpawnWorkerFields): Promise<unknown> {
      const args = { teamId, arguments: null, name: null, agent: null, role: null, tier: null, ...fields }
      return this.run(() => useBridge().invoke('spawn_worker', args))
    },
    update(teamId: string, fields: UpdateTeamFields): Promise<unknown> {
      return this.run(() => useBridge().invoke('update_team', { teamId, ...fields }))
    },
    remove(teamId: string): Promise<unknown> {
      return this.run(() => useBridge().invoke('delete_team', { teamId }))
    },
    load(teamId: string): Promise<unknown> {
      return this.run(() => useBridge().invoke('get_team', { teamId }))
    },
    loadMessages(teamId: string): Promise<unknown> {
      return this.run(() => useBridge().invoke('get_team_messages', { teamId }))
    },
    // Relays a message from the user: to everyone, to the leader or to one worker. A team
    // without workers, or a message to a leader the team lacks, is refused before anything is sent.
    send(team: Team, target: MessageTarget, payload: string): Promise<unknown> {
      return this.run(async () => {
        if (!(team.worker_session_ids ?? []).length) throw new Error(NO_WORKER)
        let to: string | null = null
        if (target === 'leader') {
          if (!hasLeader(team)) throw new Error(NO_LEADER)
          to = team.leader_session_id
        } else if (target !== 'broadcast') to = target.worker
        return useBridge().invoke('relay_team_message', { teamId: team.id, fromSessionId: NIL_UUID, toSessionId: to, payload })
      })
    },
    loadModels(provider: string | null, refresh = false): Promise<unknown> {
      this.modelsLoading = true
      // The list ends the wait; its deadline, a drop or an unreadable one end the loading.
      waitKeyed('agent-models', { events: ['zuvo:agent-model-list'], fail: (text) => {
        if (!this.modelsLoading) return
        this.modelsLoading = false
        this.lastError = text
      } })
      return this.run(() => useBridge().invoke('list_agent_models', { provider, refresh })).catch((e) => {
        this.modelsLoading = false
        throw e
      })
    },
    clear(): void {
      this.teams = []
      this.teamMessages = {}
      this.modelsByProvider = {}
      this.modelsLoading = false
      this.lastError = null
      this.listError = null
    },
  },
})
