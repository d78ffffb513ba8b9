import { afterEach, describe, expect, it, vi } from 'vitest'
import { setStartMarks, shownAfter } from './startMarks'

// Frames run only when the test says so, so each step shows which marks a frame reaches.
let frames: FrameRequestCallback[] = []
const settle = () => new Promise((r) => setTimeout(r, 0))
const frame = async () => {
  await settle()
  const now = frames
  frames = []
  for (const f of now) f(0)
  await settle()
}

describe('start marks', () => {
  afterEach(() => vi.unstubAllGlobals())

  it.each([
    ['data after the view', 'content', 'drawn'],
    ['data before the view', 'drawn', 'content'],
    ['a failed start', 'content', 'fail'],
  ])('%s: each mark two frames after its moment, fully drawn never before the content', async (_, first, second) => {
    vi.stubGlobal('requestAnimationFrame', (f: FrameRequestCallback) => frames.push(f))
    let content!: () => void
    let drawn!: () => void
    let fail!: (e: Error) => void
    const drawnMoment = new Promise<void>((resolve, reject) => ((drawn = resolve), (fail = reject)))
    setStartMarks(shownAfter(new Promise<void>((r) => (content = r))), drawnMoment)
    const reached: string[] = []
    void window.__zuvoStartMarks!.content.then(() => reached.push('content'))
    void window.__zuvoStartMarks!.drawn.then(() => reached.push('drawn'))
    const moments: Record<string, () => void> = { content: () => content(), drawn: () => drawn(), fail: () => fail(new Error('no')) }

    moments[first]()
    await frame()
    await frame()
    moments[second]()
    await frame()
    const afterOne = [...reached]
    await frame()
    await frame()
    expect({ afterOne, reached }).toEqual(
      first === 'content' ? { afterOne: ['content'], reached: ['content', 'drawn'] } : { afterOne: [], reached: ['content', 'drawn'] },
    )
  })
})
