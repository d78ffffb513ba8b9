// Signing an agent in on its node: a hidden terminal session runs the provider's login command
// as the account the agent runs as; the user opens the link it prints and pastes the code back.
import { reactive } from 'vue'
import { errorText } from '../../lib/storage'
import { useSessionsStore } from '../../stores/sessions'

export const SIGNED_IN_TEXT = 'Signed in. Send your message again.'
export const NOT_COMPLETED_TEXT = 'The sign-in did not complete. Start it again, or open the terminal to see why.'

export const signInUser = (runAsUser: unknown): string => (typeof runAsUser === 'string' && runAsUser ? runAsUser : 'the daemon account')

export function signInCommand(provider: string): { command: string; arguments: string[] } | { error: string } {
  if (provider === 'claude') return { command: 'claude', arguments: ['auth', 'login'] }
  if (provider === 'codex') return { command: 'codex', arguments: ['login', '--device-auth'] }
  if (provider === 'openrouter') return { error: 'Configure OPENROUTER_API_KEY or [openrouter].api_key on this node, then retry.' }
  return { error: `No sign-in command is known for ${provider}.` }
}

// Only web addresses are offered to open; anything else is shown as text to copy.
export const openableUrl = (url: string): boolean => /^https?:\/\//i.test(url)

export interface AuthRequest {
  session_id: string
  provider: string
  detail?: string
  working_dir?: string
  run_as_user?: string | null
  node_id?: string | null
}

// One sign-in attempt, from starting the login session to its result.
export class SignInFlow {
  readonly state = reactive({
    phase: 'idle' as 'idle' | 'starting' | 'waiting' | 'done' | 'failed',
    signInSessionId: null as string | null,
    url: null as string | null,
    message: null as string | null,
  })

  constructor(readonly request: AuthRequest) {}

  private get store() {
    return useSessionsStore()
  }

  async start(): Promise<void> {
    const cmd = signInCommand(this.request.provider)
    if ('error' in cmd) {
      this.state.phase = 'failed'
      this.state.message = cmd.error
      return
    }
    this.state.phase = 'starting'
    this.state.message = null
    this.state.url = null
    // Answers to an earlier attempt must not settle this one.
    this.store.agentLoginPrompts.delete(this.request.session_id)
    this.store.agentLoginResults.delete(this.request.session_id)
    const user = this.request.run_as_user || null
    const agent = this.store.find(this.request.session_id)
    try {
      const id = await this.store.createSession({
        workingDir: this.request.working_dir || agent?.working_dir || '~', mode: 'pty', name: `Sign in (${signInUser(user)})`,
        command: cmd.command, arguments: cmd.arguments, runAsUser: user, nodeId: agent?.node_id ?? this.request.node_id ?? null,
        projectId: agent?.project_id ?? null, hidden: true,
      })
      this.state.signInSessionId = id
      this.state.phase = 'waiting'
      await this.store.subscribeOutput(id)
    } catch (e) {
      this.state.phase = 'failed'
      this.state.message = `Could not start the sign-in: ${errorText(e)}`
    }
  }

  // The ids whose sign-in events concern this attempt: the agent's session and the login session.
  private concerns(id: unknown): boolean {
    return id === this.request.session_id || (!!this.state.signInSessionId && id === this.state.signInSessionId)
  }

  onPrompt(p: Record<string, unknown>): void {
    if (this.concerns(p.session_id) && typeof p.url === 'string') this.state.url = p.url
  }

  // True when the sign-in succeeded (the dialog closes and the banner goes).
  onCompleted(p: Record<string, unknown>): boolean {
    if (!this.concerns(p.session_id)) return false
    if (p.success === true) {
      this.state.phase = 'done'
      this.state.message = SIGNED_IN_TEXT
      this.store.dismissAgentAuth(this.request.session_id)
      return true
    }
    this.state.phase = 'failed'
    this.state.message = NOT_COMPLETED_TEXT
    return false
  }

  async sendCode(code: string): Promise<boolean> {
    const id = this.state.signInSessionId
    const text = code.trim()
    if (!id || !text) return false
    return this.store.sendPtyInput(id, `${text}\r`)
  }

  // Closing: the login session goes unless it signed the agent in.
  async close(): Promise<void> {
    const id = this.state.signInSessionId
    if (!id || this.state.phase === 'done') return
    this.state.signInSessionId = null
    await this.store.unsubscribeOutput(id).catch(() => {})
    await this.store.killSession(id).catch(() => {})
  }
}
