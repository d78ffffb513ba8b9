import { describe, expect, it } from 'vitest'
import type { Team } from '../../stores/teams'
import { CUSTOM_NEEDS_COMMAND, DIR_REQUIRED, NAME_AND_DIR_REQUIRED, createTeamFields, emptyCreateForm, workerDefaults, workerFields } from './forms'

describe('team forms', () => {
  it('builds a new team: required name and folder, the agent as its wire tag, bypass by default', () => {
    const form = { ...emptyCreateForm(), name: ' Crew ', workingDir: '/srv/repo' }
    expect(createTeamFields(form)).toEqual({
      fields: { name: 'Crew', workingDir: '/srv/repo', agent: { kind: 'claude', args: null, model: null }, permissionMode: 'bypass', nodeId: null, projectId: null },
    })
    const cases: Array<[Partial<typeof form>, unknown]> = [
      [{ name: '  ' }, { error: NAME_AND_DIR_REQUIRED }],
      [{ workingDir: '' }, { error: NAME_AND_DIR_REQUIRED }],
      [{ agent: 'custom', command: ' ' }, { error: CUSTOM_NEEDS_COMMAND }],
      [{ agent: 'custom', command: '/opt/agent' }, { kind: 'custom', command: '/opt/agent', args: null }],
      [{ agent: 'opencode' }, { kind: 'open_code', args: null, model: null }],
      [{ agent: 'openrouter', model: 'x/y' }, { kind: 'open_router', args: null, model: 'x/y' }],
    ]
    for (const [change, want] of cases) {
      const got = createTeamFields({ ...form, ...change })
      expect('error' in got ? got : got.fields.agent).toEqual(want)
    }
  })

  it('starts a worker where the leader works, else in the team root, the project or "."; with a leader-like agent', () => {
    const team = (extra: Partial<Team> = {}): Team => ({ id: 't', name: 't', leader_session_id: 'l', ...extra })
    const cases: Array<[Team, string | null, string | null, string, string]> = [
      [team({ root_dir: '/root', leader_agent: { kind: 'codex' } }), '/lead', '/proj', '/lead', 'codex'],
      [team({ root_dir: '/root', leader_agent: { kind: 'open_code' } }), null, '/proj', '/root', 'opencode'],
      [team({ leader_agent: { kind: 'open_router' } }), '', '/proj', '/proj', 'openrouter'],
      [team({ leader_agent: { kind: 'llama' } }), null, null, '.', 'claude'],
      [team({ leader_agent: { kind: 'custom', command: '/x' } }), null, null, '.', 'claude'],
    ]
    for (const [t, lead, project, dir, agent] of cases) {
      const d = workerDefaults(t, lead, project)
      expect([d.workingDir, d.agent]).toEqual([dir, agent])
    }
    const form = workerDefaults(team(), null, null)
    expect(workerFields({ ...form, workingDir: ' ' })).toEqual({ error: DIR_REQUIRED })
    expect(workerFields({ ...form, name: ' w1 ', tier: 'deep' })).toEqual({
      fields: { workingDir: '.', agent: { kind: 'claude', args: null, model: null }, name: 'w1', role: null, tier: 'deep' },
    })
  })
})
