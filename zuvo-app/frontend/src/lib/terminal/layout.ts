// Pane trees of the terminal workspace: leaves show one session or the file editor, splits lay
// their children side by side ("h") or stacked ("v") with sizes in percent summing to 100.

export interface Leaf {
  type: 'leaf'
  id: string
  sessionId: string | null
  editor: boolean
  priorSessionId: string | null
}

export interface Split {
  type: 'split'
  id: string
  dir: 'h' | 'v'
  children: PaneNode[]
  sizes: number[]
}

export type PaneNode = Leaf | Split

export const leaf = (id: string, sessionId: string | null = null): Leaf => ({
  type: 'leaf', id, sessionId, editor: false, priorSessionId: null,
})

export function leaves(node: PaneNode): Leaf[] {
  return node.type === 'leaf' ? [node] : node.children.flatMap(leaves)
}

export function findLeaf(node: PaneNode, id: string): Leaf | null {
  return leaves(node).find((l) => l.id === id) ?? null
}

export const leafShowing = (node: PaneNode, sessionId: string): Leaf | null =>
  leaves(node).find((l) => l.sessionId === sessionId) ?? null

// Rebuilds the tree bottom-up: children first, then `fn` on the node (what `fn` returns is not
// visited again).
function mapNode(node: PaneNode, fn: (n: PaneNode) => PaneNode): PaneNode {
  if (node.type === 'split') return fn({ ...node, children: node.children.map((c) => mapNode(c, fn)) })
  return fn(node)
}

const even = (n: number): number[] => {
  const base = Math.floor((100 / n) * 1000) / 1000
  const sizes = Array.from({ length: n }, () => base)
  sizes[n - 1] = Math.round((100 - base * (n - 1)) * 1000) / 1000
  return sizes
}

// Replaces the leaf with a split holding it and a new empty leaf (after or before it).
export function splitPane(tree: PaneNode, paneId: string, dir: 'h' | 'v', position: 'after' | 'before',
  newId: string, splitId: string): PaneNode {
  return mapNode(tree, (n) => {
    if (n.type !== 'leaf' || n.id !== paneId) return n
    const fresh = leaf(newId)
    return { type: 'split', id: splitId, dir, children: position === 'after' ? [n, fresh] : [fresh, n], sizes: [50, 50] }
  })
}

// Removes a leaf: the remaining sizes are rescaled to 100 and a split left with one child is
// replaced by it. The root leaf ("root" when it is the whole tree) only loses its session.
export function closePane(tree: PaneNode, paneId: string): PaneNode {
  if (tree.type === 'leaf') return tree.id === paneId ? { ...tree, sessionId: null, editor: false, priorSessionId: null } : tree
  const remove = (node: PaneNode): PaneNode | null => {
    if (node.type === 'leaf') return node.id === paneId ? null : node
    const kept: PaneNode[] = []
    const sizes: number[] = []
    node.children.forEach((c, i) => {
      const r = remove(c)
      if (r) {
        kept.push(r)
        sizes.push(node.sizes[i] ?? 0)
      }
    })
    if (kept.length === 0) return null
    if (kept.length === 1) return kept[0]
    const sum = sizes.reduce((a, b) => a + b, 0) || 1
    return { ...node, children: kept, sizes: sizes.map((s) => (s * 100) / sum) }
  }
  return remove(tree) ?? leaf('root')
}

export function balance(tree: PaneNode): PaneNode {
  return mapNode(tree, (n) => (n.type === 'split' ? { ...n, sizes: even(n.children.length) } : n))
}

export function resizeSplit(tree: PaneNode, splitId: string, sizes: number[]): PaneNode {
  return mapNode(tree, (n) => {
    if (n.type !== 'split' || n.id !== splitId || sizes.length !== n.children.length) return n
    const sum = sizes.reduce((a, b) => a + Math.max(0, b), 0)
    return sum > 0 ? { ...n, sizes: sizes.map((s) => (Math.max(0, s) * 100) / sum) } : n
  })
}

export function updateLeaf(tree: PaneNode, paneId: string, fn: (l: Leaf) => Leaf): PaneNode {
  return mapNode(tree, (n) => (n.type === 'leaf' && n.id === paneId ? fn(n) : n))
}

export function updateLeaves(tree: PaneNode, fn: (l: Leaf) => Leaf): PaneNode {
  return mapNode(tree, (n) => (n.type === 'leaf' ? fn(n) : n))
}

// The next or previous leaf in tree order, wrapping.
export function neighbour(tree: PaneNode, paneId: string, way: 'next' | 'prev'): string | null {
  const all = leaves(tree)
  const at = all.findIndex((l) => l.id === paneId)
  if (all.length === 0) return null
  if (at < 0) return all[0].id
  return all[(at + (way === 'next' ? 1 : all.length - 1)) % all.length].id
}

export interface Rect {
  x: number
  y: number
  width: number
  height: number
}

// Among the panes whose centre lies strictly in `direction` from the focused pane's centre, the
// one with the nearest centre.
export function spatialNeighbour(focused: string, direction: 'left' | 'right' | 'up' | 'down',
  rects: Record<string, Rect>): string | null {
  const from = rects[focused]
  if (!from) return null
  const c = (r: Rect) => ({ x: r.x + r.width / 2, y: r.y + r.height / 2 })
  const o = c(from)
  let best: string | null = null
  let bestDist = Infinity
  for (const [id, r] of Object.entries(rects)) {
    if (id === focused) continue
    const p = c(r)
    const ok = direction === 'left' ? p.x < o.x : direction === 'right' ? p.x > o.x : direction === 'up' ? p.y < o.y : p.y > o.y
    if (!ok) continue
    const d = Math.hypot(p.x - o.x, p.y - o.y)
    if (d < bestDist) {
      bestDist = d
      best = id
    }
  }
  return best
}

// Session groups: SSH shell sessions together; others by project folder (else working folder)
// and node. The key is the path, NUL, then the node id.
export interface GroupedSession {
  id: string
  project_root?: unknown
  working_dir?: unknown
  node_id?: unknown
  team_id?: unknown
  kind?: unknown
}

export const SSH_GROUP = '\0ssh'

export function groupKey(s: GroupedSession): string {
  const kind = s.kind as { type?: unknown; command?: unknown } | null | undefined
  if (kind?.type === 'shell' && kind.command === 'ssh') return SSH_GROUP
  const path = typeof s.project_root === 'string' && s.project_root ? s.project_root : typeof s.working_dir === 'string' ? s.working_dir : ''
  return typeof s.node_id === 'string' && s.node_id ? `${path}\0${s.node_id}` : path
}

export interface SessionGroup {
  key: string
  path: string
  nodeId: string | null
  name: string
  sessions: string[]
}

// Groups in the order they first appeared (`order` is updated with new keys appended).
export function groupSessions(sessions: GroupedSession[], order: string[]): SessionGroup[] {
  const map = new Map<string, SessionGroup>()
  for (const s of sessions) {
    if (typeof s.team_id === 'string' && s.team_id) continue
    const key = groupKey(s)
    let g = map.get(key)
    if (!g) {
      const [path, node] = key === SSH_GROUP ? ['', null] : key.split('\0')
      const name = key === SSH_GROUP ? 'SSH' : path.replace(/[\\/]+$/, '').split(/[\\/]/).pop() || path || '/'
      g = { key, path: path ?? '', nodeId: node ?? null, name, sessions: [] }
      map.set(key, g)
      if (!order.includes(key)) order.push(key)
    }
    g.sessions.push(s.id)
  }
  return order.filter((k) => map.has(k)).map((k) => map.get(k)!)
}

export const LAYOUT_PALETTE = ['#60a5fa', '#f87171', '#34d399', '#fbbf24', '#c084fc', '#f472b6', '#22d3ee', '#fb923c']

// Colours of layouts: a layout with two or more visible sessions keeps or takes a colour (the
// first unused palette colour, else by count); the others lose theirs.
export function assignColours(visibleCounts: Record<string, number>, colours: Record<string, string>): Record<string, string> {
  const out: Record<string, string> = {}
  for (const [id, colour] of Object.entries(colours)) if ((visibleCounts[id] ?? 0) >= 2) out[id] = colour
  for (const [id, n] of Object.entries(visibleCounts)) {
    if (n < 2 || out[id]) continue
    const used = new Set(Object.values(out))
    out[id] = LAYOUT_PALETTE.find((c) => !used.has(c)) ?? LAYOUT_PALETTE[Object.keys(out).length % LAYOUT_PALETTE.length]
  }
  return out
}
