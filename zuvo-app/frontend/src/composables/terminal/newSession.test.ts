import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it } from 'vitest'
import { setBridge } from '../../bridge'
import { FakeBridge } from '../../bridge/fake'
import { useSessionsStore } from '../../stores/sessions'
import { CUSTOM_SHELL, PROJECT_SHELL, buildNewSession, initialForm, rememberShell, type NewSessionForm } from './newSession'
import { SignInFlow, signInCommand } from './signIn'

const projects = [
  { id: 'p1', name: 'web', working_dir: '/w', node_id: 'n1', default_shell: '/bin/zsh', run_as_users: { '*': 'dev' } },
  { id: 'p2', name: 'far', working_dir: '/f', node_id: 'gone' },
]
const ctx = {
  projects, shells: [{ name: 'fish', program: '/usr/bin/fish', arguments: ['-l'] }],
  nodeOnline: (n: string | null | undefined) => n !== 'gone', size: { cols: 100, rows: 30 },
}
const form = (over: Partial<NewSessionForm>): NewSessionForm => ({
  projectId: 'p1', workingDir: '/w', name: '', shell: '', customCommand: '', runAsUser: '', argumentsText: '', ...over,
})

describe('new-session dialog', () => {
  beforeEach(() => localStorage.clear())

  it.each([
    [{ projectId: '' }, 'Select a project before creating a session.'],
    [{ workingDir: '  ' }, 'Working directory is required.'],
    [{ projectId: 'p2', workingDir: '/f' }, 'The project node is offline. Reconnect it before starting a session.'],
    [{ shell: CUSTOM_SHELL, customCommand: ' ' }, 'Enter the command to run.'],
  ])('refuses %o', (over, error) => {
    expect(buildNewSession(form(over), ctx)).toEqual({ error })
  })

  it.each([
    ['the node default', { shell: '' }, null, ['a b', '-x']],
    ['the project default', { shell: PROJECT_SHELL }, '/bin/zsh', ['a b', '-x']],
    ['a node preset', { shell: 'fish' }, '/usr/bin/fish', ['-l', 'a b', '-x']],
    ['a custom command', { shell: CUSTOM_SHELL, customCommand: ' htop ' }, 'htop', ['a b', '-x']],
  ])('runs %s with one argument per line', (_label, over, command, args) => {
    const r = buildNewSession(form({ ...over, argumentsText: 'a b\n\n -x \n', name: ' n ', runAsUser: 'dev' }), ctx)
    expect(r).toEqual({
      request: {
        workingDir: '/w', mode: 'pty', name: 'n', arguments: args, command, projectId: 'p1', runAsUser: 'dev', nodeId: 'n1', cols: 100, rows: 30,
      },
    })
  })

  it('remembers the shell choice and the custom command for the next dialog', () => {
    expect(initialForm(projects[0])).toMatchObject({ shell: PROJECT_SHELL, runAsUser: 'dev', workingDir: '/w', customCommand: '' })
    rememberShell(form({ shell: CUSTOM_SHELL, customCommand: ' btop ' }))
    expect(initialForm(projects[1])).toMatchObject({ shell: CUSTOM_SHELL, customCommand: 'btop', runAsUser: '' })
  })
})

describe('agent sign-in', () => {
  let bridge: FakeBridge
  beforeEach(() => {
    localStorage.clear()
    setActivePinia(createPinia())
    bridge = new FakeBridge()
    setBridge(bridge)
  })

  it.each([
    ['claude', { command: 'claude', arguments: ['auth', 'login'] }],
    ['codex', { command: 'codex', arguments: ['login', '--device-auth'] }],
    ['openrouter', { error: 'Configure OPENROUTER_API_KEY or [openrouter].api_key on this node, then retry.' }],
    ['gemini', { error: 'No sign-in command is known for gemini.' }],
  ])('the sign-in command for %s', (provider, expected) => {
    expect(signInCommand(provider)).toEqual(expected)
  })

  function start(over: Record<string, unknown> = {}) {
    bridge.handle('new_session', () => 'login-1').handle('subscribe_output', () => null).handle('send_pty_input', () => null)
      .handle('unsubscribe_output', () => null).handle('kill_session', () => null)
    const store = useSessionsStore()
    store.handle('zuvo:session-list', { sessions: [{ id: 'agent', mode: 'sdk', node_id: 'n2', project_id: 'p', working_dir: '/proj' }] })
    const request = { session_id: 'agent', provider: 'codex', detail: 'expired', working_dir: '/proj', run_as_user: 'alice', ...over }
    store.handle('zuvo:agent-auth-required', request)
    return { store, flow: new SignInFlow(request) }
  }

  it('runs the login as the agent user on its node, shows the link, sends the code and drops the banner on success', async () => {
    const { store, flow } = start()
    await flow.start()
    expect(bridge.calls[0]).toEqual({
      name: 'new_session',
      args: {
        workingDir: '/proj', mode: 'pty', name: 'Sign in (alice)', arguments: ['login', '--device-auth'], command: 'codex', projectId: 'p',
        runAsUser: 'alice', nodeId: 'n2', cols: null, rows: null, provider: null, resumeId: null, hidden: true, tags: null,
      },
    })
    expect(bridge.calls[1]).toEqual({ name: 'subscribe_output', args: { sessionId: 'login-1', fromSeq: null } })
    flow.onPrompt({ session_id: 'other', url: 'https://wrong' })
    flow.onPrompt({ session_id: 'login-1', url: 'https://auth.example/device' })
    expect(flow.state.url).toBe('https://auth.example/device')
    expect(await flow.sendCode(' AB-12 ')).toBe(true)
    expect(bridge.calls.at(-1)).toEqual({ name: 'send_pty_input', args: { sessionId: 'login-1', data: 'AB-12\r' } })
    expect(flow.onCompleted({ session_id: 'login-1', success: true })).toBe(true)
    expect(flow.state.message).toBe('Signed in. Send your message again.')
    expect(store.agentAuthRequired.has('agent')).toBe(false)
    const before = bridge.calls.length
    await flow.close()
    expect(bridge.calls.length).toBe(before)
  })

  it('says so when the sign-in fails, and closing removes the login session', async () => {
    const { store, flow } = start({ run_as_user: null })
    await flow.start()
    expect(bridge.calls[0].args.name).toBe('Sign in (the daemon account)')
    expect(bridge.calls[0].args.runAsUser).toBe(null)
    flow.onCompleted({ session_id: 'agent', success: false })
    expect(flow.state.message).toBe('The sign-in did not complete. Start it again, or open the terminal to see why.')
    expect(store.agentAuthRequired.has('agent')).toBe(true)
    await flow.close()
    expect(bridge.calls.slice(-2).map((c) => [c.name, c.args.sessionId])).toEqual([['unsubscribe_output', 'login-1'], ['kill_session', 'login-1']])
  })

  it('shows the failure of a build without the session command as text', async () => {
    const { flow } = start()
    bridge.handle('new_session', () => {
      throw new Error('command not available in this build')
    })
    await flow.start()
    expect(flow.state).toMatchObject({ phase: 'failed', message: 'Could not start the sign-in: command not available in this build' })
  })
})

describe('agent sign-in banner and dialog', () => {
  it('shows the banner, runs the dialog through the events and closes it on success', async () => {
    const { mount, flushPromises } = await import('@vue/test-utils')
    const { default: AgentSignIn } = await import('../../components/terminal/AgentSignIn.vue')
    const { useToastsStore } = await import('../../stores/toasts')
    localStorage.clear()
    setActivePinia(createPinia())
    const bridge = new FakeBridge()
    setBridge(bridge)
    bridge.handle('new_session', () => 'login-1').handle('subscribe_output', () => null).handle('send_pty_input', () => null)
    const store = useSessionsStore()
    // A result of an earlier attempt is not taken for this one.
    store.handle('zuvo:agent-login-completed', { session_id: 'agent', success: false })
    store.handle('zuvo:agent-auth-required', { session_id: 'agent', provider: 'claude', detail: 'token <b>expired</b>', working_dir: '/p' })
    const w = mount(AgentSignIn)
    await flushPromises()
    expect(w.find('.agent-auth').text()).toContain('The agent cannot sign in')
    expect(w.find('.agent-auth').text()).toContain('token <b>expired</b>')
    expect(w.find('.agent-auth').text()).toContain('It runs as the daemon account, so that account needs a valid login.')
    await w.findAll('button').find((b) => b.text() === 'Sign in')!.trigger('click')
    await flushPromises()
    expect(w.find('.sign-in').exists()).toBe(true)
    expect(w.find('.sign-in .error').exists()).toBe(false)
    store.handle('zuvo:agent-login-prompt', { session_id: 'login-1', url: 'javascript:alert(1)' })
    await flushPromises()
    expect(w.find('.sign-in a').exists()).toBe(false)
    store.handle('zuvo:agent-login-prompt', { session_id: 'login-1', url: 'https://auth.example/x' })
    await flushPromises()
    expect(w.find('.sign-in a').attributes()).toMatchObject({ href: 'https://auth.example/x', target: '_blank' })
    await w.find('input[name="code"]').setValue('CODE')
    await w.find('form.sign-in-code').trigger('submit')
    await flushPromises()
    expect(bridge.calls.at(-1)).toEqual({ name: 'send_pty_input', args: { sessionId: 'login-1', data: 'CODE\r' } })
    store.handle('zuvo:agent-login-completed', { session_id: 'login-1', success: true })
    await flushPromises()
    expect(w.find('.sign-in').exists()).toBe(false)
    expect(w.find('.agent-auth').exists()).toBe(false)
    expect(useToastsStore().items.map((t) => t.text)).toEqual(['Signed in. Send your message again.'])
  })
})
