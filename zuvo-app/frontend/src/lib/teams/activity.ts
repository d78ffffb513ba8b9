// What a team member is doing, read from its session record and its agent transcript: working,
// thinking, writing a reply, waiting for a message, waiting for a tool approval, or stopped;
// and whether it has stopped answering while it should be working.
import type { Transcript } from '../chat/transcript'
import { elapsedText } from '../chat/display'

export type ActivityLabel = 'Working' | 'Thinking' | 'Writing reply' | 'Waiting' | 'Needs approval' | 'Stopped'

export interface MemberActivity {
  label: ActivityLabel
  // The member should be busy but has shown nothing for longer than STALL_MS.
  stalled: boolean
  // "Last activity {elapsed} ago", when the time of the last activity is known.
  since: string | null
  // A notice to show under the member: a tool approval it waits for, or a stop without a reply.
  notice: string | null
}

export const STALL_MS = 3 * 60 * 1000
export const APPROVAL_NOTICE = 'Open the session to approve the tool, or restart the turn with a broader permission mode.'
export const NO_REPLY_NOTICE = 'The agent stopped without a reply.'

export interface MemberFacts {
  // The session is still listed by the daemon.
  present: boolean
  // The session ended (completed or killed).
  ended: boolean
  // The session says it waits for the user (a permission prompt).
  awaitingInput: boolean
  // The time of the latest output or session update, in milliseconds; null: not known.
  lastActivityAt: number | null
  transcript: Transcript | null
}

const hasReply = (t: Transcript | null): boolean => !!t && t.turns.some((turn) => turn.blocks.some((b) => b.kind === 'text' && b.text.trim() !== ''))

export function memberActivity(facts: MemberFacts, now: number): MemberActivity {
  const since = facts.lastActivityAt !== null ? `Last activity ${elapsedText(now - facts.lastActivityAt)} ago` : null
  const t = facts.transcript
  if (!facts.present || facts.ended) {
    return { label: 'Stopped', stalled: false, since, notice: hasReply(t) ? null : NO_REPLY_NOTICE }
  }
  if ((t?.permissions.length ?? 0) > 0 || facts.awaitingInput) {
    return { label: 'Needs approval', stalled: false, since, notice: APPROVAL_NOTICE }
  }
  const last = t?.turns[t.turns.length - 1]
  let label: ActivityLabel = 'Waiting'
  if (last && !last.done) label = last.partial ? 'Writing reply' : last.thinkingActive ? 'Thinking' : 'Working'
  const stalled = label !== 'Waiting' && facts.lastActivityAt !== null && now - facts.lastActivityAt > STALL_MS
  return { label, stalled, since, notice: null }
}
