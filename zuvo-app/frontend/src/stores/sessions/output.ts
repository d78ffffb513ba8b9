// Each session's output stream: frames applied in order (lib/terminal/stream.ts), the screen
// that shows them, the title the output sets, and the subscriptions that bring them. Buffers
// stay outside the reactive state; a version number per session tells views to look again,
// at most once per PUBLISH_MS.
import { markRaw, reactive } from 'vue'
import { useBridge } from '../../bridge'
import { SessionStream } from '../../lib/terminal/stream'
import { TitleTracker } from '../../lib/terminal/title'
import { isTerminalMode, type FindSession, type ScreenSink } from './types'

export const PUBLISH_MS = 16

export interface OutputHooks {
  find: FindSession
  // A frame was applied.
  applied(id: string): void
  // The session's history snapshot, for a resumed stream that has no frame yet.
  history(id: string): Promise<void>
}

export function createOutput(hooks: OutputHooks) {
  const subscribedSessions = reactive(new Set<string>())
  const stickySessions = reactive(new Set<string>())
  const titles = reactive(new Map<string, string>())
  const bufferVersion = reactive(new Map<string, number>())
  const streams = markRaw(new Map<string, SessionStream>())
  const titleTrackers = new Map<string, TitleTracker>()
  const screens = new Map<string, ScreenSink>()
  const publishTimers = new Map<string, ReturnType<typeof setTimeout>>()

  const bridge = () => useBridge()
  const isLineMode = (id: string): boolean => {
    const s = hooks.find(id)
    return !!s && !isTerminalMode(s.mode)
  }

  function stream(id: string): SessionStream {
    let s = streams.get(id)
    if (!s) {
      s = new SessionStream(isLineMode(id))
      streams.set(id, s)
    }
    return s
  }

  function publish(id: string): void {
    if (publishTimers.has(id)) return
    publishTimers.set(id, setTimeout(() => {
      publishTimers.delete(id)
      bufferVersion.set(id, (bufferVersion.get(id) ?? 0) + 1)
    }, PUBLISH_MS))
  }

  function onOutput(id: string, seq: number, data: string): void {
    const st = stream(id)
    if (!st.accept(seq, data)) return
    hooks.applied(id)
    if (!st.lineMode) {
      screens.get(id)?.output(data, seq)
      let tracker = titleTrackers.get(id)
      if (!tracker) titleTrackers.set(id, (tracker = new TitleTracker()))
      if (tracker.scan(data)) {
        if (tracker.title) titles.set(id, tracker.title)
        else titles.delete(id)
      }
    }
    publish(id)
  }

  // The daemon lost the stream's place: the stream and its screen wait for a fresh snapshot.
  function onResync(id: string, lastSeq: number | undefined): void {
    stream(id).resync(lastSeq)
    screens.get(id)?.resync?.()
  }

  // Without a given point, a session whose frames were seen before resumes after the last one
  // (a subscription after a reconnect must not skip what was missed).
  async function subscribeOutput(id: string, force = false, fromSeq?: number | null): Promise<void> {
    if (subscribedSessions.has(id) && !force) return
    subscribedSessions.add(id)
    const from = fromSeq !== undefined ? fromSeq : (streams.get(id)?.resumePoint() ?? null)
    try {
      await bridge().invoke('subscribe_output', { sessionId: id, fromSeq: from })
    } catch (e) {
      subscribedSessions.delete(id)
      throw e
    }
  }

  async function unsubscribeOutput(id: string): Promise<void> {
    if (!subscribedSessions.has(id)) return
    subscribedSessions.delete(id)
    await bridge().invoke('unsubscribe_output', { sessionId: id })
  }

  // After a reconnect: the daemon replays what followed the last applied frame; without one the
  // tail is fetched.
  async function resumeOutput(id: string): Promise<void> {
    const from = stream(id).resumePoint()
    if (from !== null) return subscribeOutput(id, true, from)
    await subscribeOutput(id, true, null)
    await hooks.history(id)
  }

  function setScreen(id: string, sink: ScreenSink | null): void {
    if (sink) screens.set(id, sink)
    else screens.delete(id)
  }

  function markSticky(id: string): void {
    stickySessions.add(id)
  }

  // The session left: its screen is told first, then its stream goes.
  function forget(id: string): void {
    screens.get(id)?.ended?.()
    screens.delete(id)
    streams.delete(id)
    titleTrackers.delete(id)
    titles.delete(id)
    subscribedSessions.delete(id)
    stickySessions.delete(id)
    bufferVersion.delete(id)
  }

  // The connection went: subscriptions and titles go; buffers, rings and applied marks stay for
  // the resume, which asks for history again.
  function clear(): void {
    titles.clear()
    subscribedSessions.clear()
    for (const s of streams.values()) s.historyCutoff = 0
  }

  return {
    subscribedSessions, stickySessions, titles, bufferVersion, streams, screens, stream, publish, onOutput, onResync,
    subscribeOutput, unsubscribeOutput, resumeOutput, setScreen, markSticky, forget, clear,
  }
}
