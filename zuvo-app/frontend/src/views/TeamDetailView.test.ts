// @vitest-environment jsdom
// (Agent-written results and messages go through DOMPurify, which needs a full DOM parser.)
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createMemoryHistory, createRouter } from 'vue-router'
import { setBridge } from '../bridge'
import { FakeBridge } from '../bridge/fake'
import { routes } from '../router'
import { useConnectionStore } from '../stores/connection'
import { useSessionsStore } from '../stores/sessions'
import { NIL_UUID, useTeamsStore } from '../stores/teams'
import { useToastsStore } from '../stores/toasts'
import TeamDetailView from './TeamDetailView.vue'

const T = '7ea70000-0000-4000-8000-000000000001'
const LEAD = '7ea70000-0000-4000-8000-0000000000aa'
const W1 = '7ea70000-0000-4000-8000-0000000000b1'
const j = (v: unknown) => JSON.stringify(v)
const team = (extra: Record<string, unknown> = {}) => ({
  id: T, name: 'Night Shift', leader_session_id: LEAD, worker_session_ids: [W1], updated_at: '2026-12-17T10:00:00Z',
  leader_agent: { kind: 'claude', args: null, model: null }, worker_roles: { [W1]: 'tests' }, ...extra,
})

let bridge: FakeBridge
beforeEach(() => {
  setActivePinia(createPinia())
  bridge = new FakeBridge()
  for (const name of ['list_teams', 'list_sessions', 'get_team_messages', 'relay_team_message', 'subscribe_output', 'unsubscribe_output']) bridge.handle(name, () => null)
  setBridge(bridge)
  useConnectionStore().connected = true
})
afterEach(() => {
  document.body.innerHTML = ''
})

async function mountPage() {
  const router = createRouter({ history: createMemoryHistory(), routes })
  await router.push(`/teams/${T}`)
  const w = mount(TeamDetailView, { global: { plugins: [router] }, attachTo: document.body })
  await flushPromises()
  return { w, router }
}

describe('team detail view', () => {
  it('shows each member with its activity and a worker result as reported, never as HTML', async () => {
    const sessions = useSessionsStore()
    sessions.handle('zuvo:session-list', {
      sessions: [
        { id: LEAD, mode: 'sdk', name: 'lead', working_dir: '/srv/repo' },
        { id: W1, mode: 'sdk', name: 'tester', working_dir: '/srv/repo' },
      ],
    })
    useTeamsStore().handle('zuvo:team-list', { teams: [team()] })
    const { w } = await mountPage()
    expect(bridge.calls.map((c) => c.name)).toEqual(expect.arrayContaining(['list_teams', 'list_sessions', 'get_team_messages']))
    expect(bridge.calls.filter((c) => c.name === 'subscribe_output').map((c) => c.args.sessionId).sort()).toEqual([LEAD, W1].sort())
    sessions.handle('zuvo:output', { session_id: W1, seq: 1, data: j({ type: 'assistant', message: { content: [{ type: 'tool_use', id: 't', name: 'Bash', input: {} }] } }) + '\n' })
    await vi.waitFor(() => expect(w.find(`[data-member="${W1}"]`).attributes('data-activity')).toBe('Working'))
    expect(w.find(`[data-member="${LEAD}"] .member-name`).text()).toBe('Leader')
    expect(w.find(`[data-member="${W1}"] .member-name`).text()).toBe('tester')

    useTeamsStore().handle('zuvo:team-worker-result-received', {
      team_id: T, worker_session_id: W1, success: false, result: 'Tests **failed** <img src=x onerror="window.pwned=1">', reported_via: 'stop_hook_fallback',
    })
    await flushPromises()
    const result = w.find(`[data-member="${W1}"] .result`)
    expect(result.find('strong').text()).toBe('failed')
    expect(result.find('img').exists()).toBe(false)
    expect(result.text()).toContain('Failed')
    expect(result.text()).toContain('saved by the stop hook')
    w.unmount()
  })

  it('refuses a broadcast without workers before sending, and relays from the user otherwise', async () => {
    useTeamsStore().handle('zuvo:team-list', { teams: [team({ worker_session_ids: [] })] })
    const { w } = await mountPage()
    expect(w.text()).toContain('No messages yet')
    await w.find('textarea[name="message"]').setValue('hello')
    await w.find('form.composer').trigger('submit')
    await flushPromises()
    expect(useToastsStore().items.map((t) => t.text)).toEqual(['Failed to send message: Add a Zuvo worker before sending a message'])
    expect(bridge.calls.some((c) => c.name === 'relay_team_message')).toBe(false)

    useTeamsStore().handle('zuvo:worker-spawned', { team: team({ updated_at: '2026-12-17T10:00:01Z' }) })
    await flushPromises()
    await w.find('select[name="target"]').setValue(W1)
    await w.find('textarea[name="message"]').setValue('run the **tests**')
    await w.find('form.composer').trigger('submit')
    await flushPromises()
    expect(bridge.calls.filter((c) => c.name === 'relay_team_message').map((c) => c.args)).toEqual([
      { teamId: T, fromSessionId: NIL_UUID, toSessionId: W1, payload: 'run the **tests**' },
    ])
    useTeamsStore().handle('zuvo:team-message', { team_id: T, message: { id: 'm1', from_session_id: W1, to_session_id: null, payload: 'On it <script>window.pwned=1</script>', sent_at: '2026-12-17T10:00:02Z' } })
    await vi.waitFor(() => expect(w.find('[data-message="m1"]').exists()).toBe(true))
    expect(w.find('[data-message="m1"] header').text()).toContain(`${W1.slice(0, 8)} → everyone`)
    expect(w.find('[data-message="m1"] script').exists()).toBe(false)
    w.unmount()
  })

  it('goes back to the team list when the team is deleted', async () => {
    useTeamsStore().handle('zuvo:team-list', { teams: [team()] })
    const { w, router } = await mountPage()
    useTeamsStore().handle('zuvo:team-deleted', { team_id: T })
    // The list's route loads its view on first use, which takes more than waitFor's default
    // second when every core is busy.
    await vi.waitFor(() => expect(router.currentRoute.value.path).toBe('/teams'), { timeout: 15000 })
    w.unmount()
  })
})
