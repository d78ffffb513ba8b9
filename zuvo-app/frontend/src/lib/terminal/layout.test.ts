import { describe, expect, it } from 'vitest'
import { LAYOUT_PALETTE, assignColours, balance, closePane, groupKey, groupSessions, leaf, leaves, neighbour, spatialNeighbour, splitPane } from './layout'

describe('pane trees', () => {
  it('splits a leaf 50/50 and, closing one of two panes, leaves the other in place of the split', () => {
    const t = splitPane(leaf('root', 's1'), 'root', 'h', 'after', 'p2', 'x')
    expect(t).toMatchObject({ type: 'split', dir: 'h', sizes: [50, 50], children: [{ id: 'root' }, { id: 'p2' }] })
    expect(closePane(t, 'p2')).toEqual(leaf('root', 's1'))
    expect(closePane(leaf('root', 's1'), 'root')).toEqual(leaf('root'))
  })

  it('rescales the remaining sizes to 100 and balances recursively', () => {
    let t = splitPane(leaf('a'), 'a', 'v', 'after', 'b', 'x')
    t = splitPane(t, 'b', 'v', 'before', 'c', 'y')
    const three = { type: 'split' as const, id: 'z', dir: 'h' as const, children: [leaf('a'), leaf('b'), leaf('c')], sizes: [20, 30, 50] }
    const two = closePane(three, 'b')
    expect(two.type === 'split' && two.sizes).toEqual([(20 * 100) / 70, (50 * 100) / 70])
    const balanced = balance(three)
    expect(balanced.type === 'split' && balanced.sizes.reduce((x, y) => x + y, 0)).toBeCloseTo(100, 6)
    expect(leaves(t).map((l) => l.id)).toEqual(['a', 'c', 'b'])
    expect(neighbour(t, 'b', 'next')).toBe('a')
    expect(neighbour(t, 'a', 'prev')).toBe('b')
  })

  it('moves focus to the nearest pane strictly in the wanted direction', () => {
    const rects = {
      a: { x: 0, y: 0, width: 100, height: 100 },
      b: { x: 100, y: 0, width: 100, height: 50 },
      c: { x: 100, y: 50, width: 100, height: 50 },
      d: { x: 300, y: 0, width: 100, height: 100 },
    }
    expect(spatialNeighbour('a', 'right', rects)).toBe('b')
    expect(spatialNeighbour('c', 'up', rects)).toBe('b')
    expect(spatialNeighbour('a', 'left', rects)).toBeNull()
  })
})

describe('session groups and layout colours', () => {
  it('groups by project folder and node, SSH shells together, team sessions apart, in order of appearance', () => {
    const order: string[] = []
    const groups = groupSessions([
      { id: '1', project_root: '/src/app', node_id: 'n1' },
      { id: '2', working_dir: '/tmp' },
      { id: '3', kind: { type: 'shell', command: 'ssh' } },
      { id: '4', project_root: '/src/app', node_id: 'n1' },
      { id: '5', project_root: '/src/app', team_id: 't' },
    ], order)
    expect(groups.map((g) => [g.name, g.nodeId, g.sessions])).toEqual([['app', 'n1', ['1', '4']], ['tmp', null, ['2']], ['SSH', null, ['3']]])
    expect(groupKey({ id: 'x', project_root: '/src/app', node_id: 'n1' })).toBe('/src/app\0n1')
    groupSessions([{ id: '9', working_dir: '/new' }, { id: '2', working_dir: '/tmp' }], order)
    expect(order).toEqual(['/src/app\0n1', '/tmp', '\0ssh', '/new'])
  })

  it('colours layouts with two or more visible sessions; the ninth reuses a colour by count', () => {
    const counts: Record<string, number> = {}
    for (let i = 1; i <= 9; i++) counts[`l${i}`] = 2
    counts.single = 1
    const colours = assignColours(counts, {})
    expect(colours.single).toBeUndefined()
    expect(Object.values(colours).slice(0, 8)).toEqual(LAYOUT_PALETTE)
    expect(colours.l9).toBe(LAYOUT_PALETTE[8 % 8])
    // A layout that no longer qualifies loses its colour; a new one takes the free colour.
    const next = assignColours({ ...counts, l2: 1, l10: 2 }, colours)
    expect(next.l2).toBeUndefined()
    expect(next.l10).toBe(LAYOUT_PALETTE[1])
  })
})
