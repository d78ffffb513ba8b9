import { beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { setBridge } from '../bridge'
import { FakeBridge } from '../bridge/fake'
import { parseTranscript } from '../lib/chat/transcript'
import { onStoreEvent } from '../lib/storeEvents'
import { APPROVAL_NOTICE, NO_REPLY_NOTICE, STALL_MS, memberActivity, type MemberFacts } from '../lib/teams/activity'
import { NIL_UUID, NO_LEADER, NO_WORKER, useTeamsStore, visibleTeams, type Team } from './teams'

const T1 = '7ea70000-0000-4000-8000-000000000001'
const LEAD = '7ea70000-0000-4000-8000-0000000000aa'
const W1 = '7ea70000-0000-4000-8000-0000000000b1'

const team = (id: string, extra: Partial<Team> = {}): Team => ({ id, name: id, leader_session_id: LEAD, worker_session_ids: [], updated_at: '2026-01-01T10:00:00Z', ...extra })
const msg = (id: string, sent_at: string, payload = id) => ({ id, from_session_id: NIL_UUID, to_session_id: null, payload, sent_at })

describe('teams store', () => {
  let bridge: FakeBridge
  beforeEach(() => {
    setActivePinia(createPinia())
    bridge = new FakeBridge()
    for (const name of ['list_teams', 'relay_team_message', 'list_agent_models', 'create_team', 'spawn_worker']) bridge.handle(name, () => null)
    setBridge(bridge)
  })

  it('upserts teams by update time: an older record is ignored, an unparsable time counts as the epoch', () => {
    const s = useTeamsStore()
    s.handle('zuvo:team-list', { teams: [team('a', { name: 'A' }), team('b')] })
    s.handle('zuvo:team-updated', { team: team('a', { name: 'older', updated_at: '2026-01-01T09:59:59Z' }) })
    expect(s.byId('a')?.name).toBe('A')
    s.handle('zuvo:team-updated', { team: team('a', { name: 'same time' }) })
    expect(s.byId('a')?.name).toBe('same time')
    s.handle('zuvo:team-updated', { team: team('a', { name: 'garbled', updated_at: 'yesterday' }) })
    expect(s.byId('a')?.name).toBe('same time')
    s.handle('zuvo:team-created', { team: team('e', { name: 'garbled', updated_at: 'later' }) })
    s.handle('zuvo:team-updated', { team: team('e', { name: 'epoch', updated_at: '1970-01-01T00:00:00Z' }) })
    expect(s.byId('e')?.name).toBe('epoch')
    // a list upserts: it does not drop teams it lacks
    s.handle('zuvo:team-list', { teams: [team('c')] })
    expect(s.teams.map((t) => t.id)).toEqual(['a', 'b', 'e', 'c'])
  })

  it('hands the sessions that come with a team to the sessions store, and a deletion takes the messages', () => {
    const s = useTeamsStore()
    const handed: unknown[] = []
    const off = onStoreEvent('teams:session', (session) => void handed.push(session))
    s.handle('zuvo:team-created', { team: team(T1), leader_session: { id: LEAD } })
    s.handle('zuvo:team-created', { team: team('headless'), leader_session: null })
    s.handle('zuvo:worker-spawned', { team: team(T1, { worker_session_ids: [W1], updated_at: '2026-01-01T10:00:01Z' }), worker_session: { id: W1 } })
    off()
    expect(handed).toEqual([{ id: LEAD }, { id: W1 }])
    expect(s.byId(T1)?.worker_session_ids).toEqual([W1])
    s.handle('zuvo:team-message', { team_id: T1, message: msg('m1', '2026-01-01T10:00:00Z') })
    s.handle('zuvo:team-deleted', { team_id: T1 })
    expect(s.byId(T1)).toBeNull()
    expect(s.teamMessages[T1]).toBeUndefined()
  })

  it('orders messages by sending time, then id, merging copies by id', () => {
    const s = useTeamsStore()
    s.handle('zuvo:team-message', { team_id: T1, message: msg('b', '2026-01-01T10:00:05Z') })
    s.handle('zuvo:team-message-history', {
      team_id: T1,
      messages: [msg('c', '2026-01-01T10:00:05.000Z'), msg('a', '2026-01-01T10:00:05Z'), msg('z', '2026-01-01T09:00:00Z'), msg('b', '2026-01-01T10:00:05Z', 'edited')],
    })
    s.handle('zuvo:team-message', { team_id: T1, message: msg('y', '2026-01-01T11:00:01+02:00') })
    expect(s.teamMessages[T1].map((m) => m.id)).toEqual(['z', 'y', 'a', 'b', 'c'])
    expect(s.teamMessages[T1].find((m) => m.id === 'b')?.payload).toBe('edited')
  })

  it('records a worker result as reported, with who reported it', () => {
    const s = useTeamsStore()
    s.handle('zuvo:team-list', { teams: [team(T1, { worker_session_ids: [W1] })] })
    s.handle('zuvo:team-worker-result-received', { team_id: T1, worker_session_id: W1, success: true, result: 'All **green**' })
    expect(s.byId(T1)?.worker_results?.[W1]).toMatchObject({ success: true, result: 'All **green**', reported_via: 'explicit' })
    s.handle('zuvo:team-worker-result-received', { team_id: T1, worker_session_id: W1, success: null, reported_via: 'stop_hook_fallback' })
    const r = s.byId(T1)?.worker_results?.[W1]
    expect(r).toMatchObject({ success: null, result: null, reported_via: 'stop_hook_fallback' })
    expect(Number.isFinite(Date.parse(r?.reported_at ?? ''))).toBe(true)
  })

  it('relays from the user (the nil UUID): broadcast to nobody in particular, or to the leader or a worker', async () => {
    const s = useTeamsStore()
    const relays = () => bridge.calls.filter((c) => c.name === 'relay_team_message').map((c) => c.args)
    const full = team(T1, { worker_session_ids: [W1] })
    await s.send(full, 'broadcast', 'hi all')
    await s.send(full, 'leader', 'hi lead')
    await s.send(full, { worker: W1 }, 'hi worker')
    expect(relays()).toEqual([
      { teamId: T1, fromSessionId: NIL_UUID, toSessionId: null, payload: 'hi all' },
      { teamId: T1, fromSessionId: NIL_UUID, toSessionId: LEAD, payload: 'hi lead' },
      { teamId: T1, fromSessionId: NIL_UUID, toSessionId: W1, payload: 'hi worker' },
    ])
    // refused before anything is sent
    await expect(s.send(team(T1), 'broadcast', 'x')).rejects.toThrow(NO_WORKER)
    await expect(s.send(team(T1, { worker_session_ids: [W1], leader_session_id: NIL_UUID }), 'leader', 'x')).rejects.toThrow(NO_LEADER)
    await expect(s.send(team(T1, { worker_session_ids: [W1], leader_session_id: '' }), 'leader', 'x')).rejects.toThrow(NO_LEADER)
    expect(s.lastError).toBe(NO_LEADER)
    expect(relays()).toHaveLength(3)
  })

  it('keeps a failed command as lastError and sends the list request once while one is out', async () => {
    const s = useTeamsStore()
    await Promise.all([s.refresh(), s.refresh()])
    expect(bridge.calls.filter((c) => c.name === 'list_teams')).toHaveLength(1)
    bridge.handle('create_team', () => {
      throw new Error('not connected to daemon')
    })
    await expect(s.create({ name: 'n', workingDir: '/w' })).rejects.toThrow('not connected to daemon')
    expect(s.lastError).toBe('not connected to daemon')
  })

  it('keeps models per provider: an answer for one provider replaces only its list, one for none replaces all', async () => {
    const s = useTeamsStore()
    const m = (provider: string, id: string) => ({ provider, id, label: id, tier: 'fast' })
    await s.loadModels(null)
    expect(s.modelsLoading).toBe(true)
    s.handle('zuvo:agent-model-list', { provider: null, models: [m('claude', 'c1'), m('codex', 'x1'), m('claude', 'c2')] })
    expect(s.modelsLoading).toBe(false)
    expect(Object.fromEntries(Object.entries(s.modelsByProvider).map(([k, v]) => [k, v.map((x) => x.id)]))).toEqual({ claude: ['c1', 'c2'], codex: ['x1'] })
    s.handle('zuvo:agent-model-list', { provider: 'codex', models: [m('codex', 'x2')] })
    s.handle('zuvo:agent-model-list', { provider: 'claude', models: [] })
    expect(Object.fromEntries(Object.entries(s.modelsByProvider).map(([k, v]) => [k, v.map((x) => x.id)]))).toEqual({ claude: [], codex: ['x2'] })
    s.handle('zuvo:agent-model-list', { models: [m('llama', 'l1')] })
    expect(Object.keys(s.modelsByProvider)).toEqual(['llama'])
    expect(bridge.calls.find((c) => c.name === 'list_agent_models')?.args).toEqual({ provider: null, refresh: false })
  })

  it('shows teams without a project or with a visible one', () => {
    const teams = [team('a'), team('b', { project_id: 'p1' }), team('c', { project_id: 'p2' }), team('d', { project_id: null })]
    expect(visibleTeams(teams, new Set(['p1'])).map((t) => t.id)).toEqual(['a', 'b', 'd'])
    expect(visibleTeams(teams, null)).toHaveLength(4)
  })
})

describe('member activity', () => {
  const now = Date.parse('2026-01-01T12:00:00Z')
  const facts = (lines: unknown[], extra: Partial<MemberFacts> = {}): MemberFacts => ({
    present: true, ended: false, awaitingInput: false, lastActivityAt: now - 5000,
    transcript: parseTranscript(lines.map((l) => JSON.stringify(l))), ...extra,
  })
  const delta = (type: string, key: string) => ({ type: 'stream_event', event: { type: 'content_block_delta', delta: { type, [key]: 'x' } } })
  const tool = { type: 'assistant', message: { content: [{ type: 'tool_use', id: 't1', name: 'Bash', input: { command: 'ls' } }] } }
  const reply = { type: 'assistant', message: { content: [{ type: 'text', text: 'done' }] } }
  const result = { type: 'result', subtype: 'success', result: 'done', is_error: false }
  const ask = { type: 'control_request', request_id: 'r1', request: { subtype: 'can_use_tool', tool_use_id: 't1', tool_name: 'Bash' } }

  it('reads the label from the transcript and the session', () => {
    const cases: Array<[string, MemberFacts, string, string | null]> = [
      ['tool running', facts([tool]), 'Working', null],
      ['thinking', facts([delta('thinking_delta', 'thinking')]), 'Thinking', null],
      ['writing', facts([tool, delta('text_delta', 'text')]), 'Writing reply', null],
      ['turn done', facts([reply, result]), 'Waiting', null],
      ['nothing yet', facts([]), 'Waiting', null],
      ['permission asked', facts([tool, ask]), 'Needs approval', APPROVAL_NOTICE],
      ['session waits for input', facts([tool], { awaitingInput: true }), 'Needs approval', APPROVAL_NOTICE],
      ['ended after a reply', facts([reply, result], { ended: true }), 'Stopped', null],
      ['gone without a reply', facts([tool], { present: false }), 'Stopped', NO_REPLY_NOTICE],
    ]
    for (const [name, f, label, notice] of cases) {
      const a = memberActivity(f, now)
      expect([name, a.label, a.notice], name).toEqual([name, label, notice])
    }
  })

  it('marks a busy member that has shown nothing for too long as stalled, with the time since', () => {
    const busy = facts([tool], { lastActivityAt: now - STALL_MS - 1000 })
    expect(memberActivity(busy, now)).toMatchObject({ label: 'Working', stalled: true, since: 'Last activity 3m 1s ago' })
    expect(memberActivity({ ...busy, lastActivityAt: now - STALL_MS }, now).stalled).toBe(false)
    // a member waiting for a message is not stalled, however long it waits
    expect(memberActivity(facts([reply, result], { lastActivityAt: now - 10 * STALL_MS }), now).stalled).toBe(false)
  })
})
