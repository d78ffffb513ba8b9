// The terminal workspace: sessions grouped by project folder as tabs, layouts of panes (one
// active, the others stored), their colours and persistence, and the attachment and output
// subscription of what is shown.
import { defineStore } from 'pinia'
import { computed, ref, watch } from 'vue'
import {
  assignColours, balance, closePane as closeLeaf, findLeaf, groupSessions, leaf, leafShowing, leaves, neighbour,
  resizeSplit as resizeNode, spatialNeighbour, splitPane as splitLeaf, updateLeaf, updateLeaves, type PaneNode, type Rect,
} from '../lib/terminal/layout'
import { isTouchDevice } from '../lib/device'
import { useConnectionStore } from './connection'
import { useScopeStore } from './scope'
import { useSessionsStore } from './sessions'

export const LAYOUTS_KEY = 'zuvo:session-layouts'
export const LEGACY_LAYOUTS_KEY = 'zuvo:pane-layouts-by-project'
export const LAYOUT_SAVE_MS = 5000

export interface Layout {
  tree: PaneNode
  focusedPaneId: string
}

const uuid = () => crypto.randomUUID()

export const useWorkspaceStore = defineStore('workspace', () => {
  const sessionsStore = useSessionsStore()
  const layouts = ref<Record<string, Layout>>({})
  const activeLayoutId = ref<string | null>(null)
  const tree = ref<PaneNode>(leaf('root'))
  const focusedPaneId = ref('root')
  const layoutColors = ref<Record<string, string>>({})
  const groupOrder: string[] = []
  const activeGroupKey = ref<string | null>(null)
  const activeTabs = ref<Record<string, string>>({})
  let waitingTab: string | null = null
  let saveTimer: ReturnType<typeof setTimeout> | null = null

  const visible = computed(() => sessionsStore.sessions.filter((s) => !sessionsStore.pendingKills.has(s.id) && !s.hidden))
  const groups = computed(() => groupSessions(visible.value, groupOrder))
  const listed = (id: string) => sessionsStore.sessions.some((s) => s.id === id)
  const groupOf = (id: string) => groups.value.find((g) => g.sessions.includes(id)) ?? null
  const activeGroup = computed(() => groups.value.find((g) => g.key === activeGroupKey.value) ?? null)
  const focusedSessionId = computed(() => findLeaf(tree.value, focusedPaneId.value)?.sessionId ?? null)

  // The layouts are kept for each connection (stores/scope.ts): a change is written for the
  // connection it was made under, even when another one is active by the time it is written.
  let saveRun: (() => void) | null = null
  function persist(): void {
    if (saveTimer) clearTimeout(saveTimer)
    const scope = useScopeStore()
    const at = scope.current ?? scope.last
    saveRun = () => {
      saveTimer = null
      saveRun = null
      if (activeLayoutId.value) layouts.value[activeLayoutId.value] = { tree: tree.value, focusedPaneId: focusedPaneId.value }
      scope.keepRecord(LAYOUTS_KEY, { layouts: layouts.value, activeLayoutId: activeLayoutId.value, layoutColors: layoutColors.value }, at)
    }
    saveTimer = setTimeout(saveRun, LAYOUT_SAVE_MS)
  }

  // Another connection is active: a change waiting to be written is written for its own, and
  // the layouts kept for this one are shown.
  function reloadLayouts(): void {
    if (saveTimer) clearTimeout(saveTimer)
    saveRun?.()
    layouts.value = {}
    activeLayoutId.value = null
    layoutColors.value = {}
    tree.value = leaf('root')
    focusedPaneId.value = 'root'
    load()
  }

  function load(): void {
    try {
      localStorage.removeItem(LEGACY_LAYOUTS_KEY)
    } catch {
      // storage refused
    }
    const raw = useScopeStore().readRecord(LAYOUTS_KEY) as { layouts?: unknown; activeLayoutId?: unknown; layoutColors?: unknown } | undefined
    if (!raw || typeof raw.layouts !== 'object' || raw.layouts === null) return
    const good: Record<string, Layout> = {}
    for (const [id, l] of Object.entries(raw.layouts as Record<string, Layout>)) {
      if (l && typeof l === 'object' && l.tree && (l.tree.type === 'leaf' || l.tree.type === 'split')) good[id] = l
    }
    layouts.value = good
    layoutColors.value = raw.layoutColors && typeof raw.layoutColors === 'object' ? (raw.layoutColors as Record<string, string>) : {}
    const active = typeof raw.activeLayoutId === 'string' ? good[raw.activeLayoutId] : undefined
    if (active) {
      activeLayoutId.value = raw.activeLayoutId as string
      tree.value = active.tree
      focusedPaneId.value = findLeaf(active.tree, active.focusedPaneId) ? active.focusedPaneId : leaves(active.tree)[0].id
    }
  }

  const holdsSomething = (t: PaneNode) => leaves(t).some((l) => l.sessionId || l.editor)

  function updateColours(): void {
    const counts: Record<string, number> = {}
    for (const [id, l] of Object.entries(layouts.value)) {
      const t = id === activeLayoutId.value ? tree.value : l.tree
      counts[id] = leaves(t).filter((x) => x.sessionId && listed(x.sessionId)).length
    }
    layoutColors.value = assignColours(counts, layoutColors.value)
  }

  function activate(layoutId: string, opening: string | null): void {
    if (activeLayoutId.value && activeLayoutId.value !== layoutId) {
      if (holdsSomething(tree.value)) layouts.value[activeLayoutId.value] = { tree: tree.value, focusedPaneId: focusedPaneId.value }
      else delete layouts.value[activeLayoutId.value]
    }
    const target = layouts.value[layoutId]
    const cleared = updateLeaves(target.tree, (l) => (l.sessionId && l.sessionId !== opening && !listed(l.sessionId) ? { ...l, sessionId: null } : l))
    activeLayoutId.value = layoutId
    tree.value = cleared
    focusedPaneId.value = findLeaf(cleared, target.focusedPaneId) ? target.focusedPaneId : leaves(cleared)[0].id
    layouts.value[layoutId] = { tree: cleared, focusedPaneId: focusedPaneId.value }
  }

  function showing(sessionId: string): string | null {
    if (activeLayoutId.value && leafShowing(tree.value, sessionId)) return activeLayoutId.value
    for (const [id, l] of Object.entries(layouts.value)) if (id !== activeLayoutId.value && leafShowing(l.tree, sessionId)) return id
    return null
  }

  // A session not in a group yet (not listed) becomes its group's tab once it is; any tab marked
  // meanwhile takes its place.
  function markTab(sessionId: string): void {
    const g = groupOf(sessionId)
    if (!g) {
      waitingTab = sessionId
      return
    }
    waitingTab = null
    activeGroupKey.value = g.key
    activeTabs.value = { ...activeTabs.value, [g.key]: sessionId }
  }

  function showSession(sessionId: string): void {
    sessionsStore.markSticky(sessionId)
    sessionsStore.subscribeOutput(sessionId).catch((e: unknown) => console.warn('subscribe failed', String(e)))
    markTab(sessionId)
    updateColours()
    persist()
  }

  function switchTab(sessionId: string): void {
    waitingTab = null
    let layoutId = showing(sessionId)
    if (!layoutId) {
      layoutId = uuid()
      layouts.value[layoutId] = { tree: leaf('root', sessionId), focusedPaneId: 'root' }
    }
    if (layoutId !== activeLayoutId.value) activate(layoutId, sessionId)
    const pane = leafShowing(tree.value, sessionId)
    if (pane) focusPane(pane.id)
    showSession(sessionId)
  }

  function openSession(sessionId: string): void {
    const focused = findLeaf(tree.value, focusedPaneId.value)
    if (focused && !focused.sessionId && !focused.editor) setPaneSession(focused.id, sessionId)
    else switchTab(sessionId)
  }

  function setPaneSession(paneId: string, sessionId: string): void {
    let t = updateLeaves(tree.value, (l) => (l.sessionId === sessionId && l.id !== paneId ? { ...l, sessionId: null } : l))
    t = updateLeaf(t, paneId, (l) => ({ ...l, sessionId, editor: false, priorSessionId: null }))
    tree.value = t
    if (!activeLayoutId.value) activeLayoutId.value = uuid()
    for (const [id, l] of Object.entries(layouts.value)) {
      if (id === activeLayoutId.value) continue
      const next = updateLeaves(l.tree, (x) => (x.sessionId === sessionId ? { ...x, sessionId: null } : x))
      if (holdsSomething(next)) layouts.value[id] = { ...l, tree: next }
      else delete layouts.value[id]
    }
    layouts.value[activeLayoutId.value] = { tree: tree.value, focusedPaneId: paneId }
    focusPane(paneId)
    showSession(sessionId)
  }

  function focusPane(paneId: string): void {
    const l = findLeaf(tree.value, paneId)
    if (!l) return
    focusedPaneId.value = paneId
    if (l.sessionId) {
      markTab(l.sessionId)
      sessionsStore.attachSession(l.sessionId).catch(() => {})
    }
    persist()
  }

  function splitPane(paneId: string, dir: 'h' | 'v', position: 'after' | 'before' = 'after'): void {
    const id = uuid()
    tree.value = splitLeaf(tree.value, paneId, dir, position, id, uuid())
    focusedPaneId.value = id
    persist()
  }

  function closePane(paneId: string): void {
    tree.value = closeLeaf(tree.value, paneId)
    if (!findLeaf(tree.value, focusedPaneId.value)) focusedPaneId.value = leaves(tree.value)[0].id
    updateColours()
    persist()
  }

  function resizeSplit(splitId: string, sizes: number[]): void {
    tree.value = resizeNode(tree.value, splitId, sizes)
    persist()
  }

  function balancePanes(): void {
    tree.value = balance(tree.value)
    persist()
  }

  function navigatePane(way: 'next' | 'prev'): void {
    const id = neighbour(tree.value, focusedPaneId.value, way)
    if (id) focusPane(id)
  }

  function navigatePaneSpatial(direction: 'left' | 'right' | 'up' | 'down', rects: Record<string, Rect>): void {
    const id = spatialNeighbour(focusedPaneId.value, direction, rects)
    if (id) focusPane(id)
  }

  function openEditorPane(): void {
    const existing = leaves(tree.value).find((l) => l.editor)
    if (existing) return focusPane(existing.id)
    const target = findLeaf(tree.value, focusedPaneId.value) ?? leaves(tree.value)[0]
    tree.value = updateLeaf(tree.value, target.id, (l) => ({ ...l, editor: true, priorSessionId: l.sessionId, sessionId: null }))
    focusedPaneId.value = target.id
    persist()
  }

  function closeEditorPane(paneId: string): void {
    const l = findLeaf(tree.value, paneId)
    if (!l?.editor) return
    const prior = l.priorSessionId
    const back = prior && listed(prior) && !leafShowing(tree.value, prior) ? prior : null
    tree.value = updateLeaf(tree.value, paneId, (x) => ({ ...x, editor: false, priorSessionId: null, sessionId: back }))
    persist()
  }

  function cycle<T>(list: T[], current: T | null, step: number): T | null {
    if (list.length === 0) return null
    const at = current === null ? -1 : list.indexOf(current)
    return list[(at + step + list.length) % list.length]
  }

  const nextTab = () => {
    const g = activeGroup.value
    const id = g && cycle(g.sessions, activeTabs.value[g.key] ?? null, 1)
    if (id) switchTab(id)
  }
  const prevTab = () => {
    const g = activeGroup.value
    const id = g && cycle(g.sessions, activeTabs.value[g.key] ?? null, -1)
    if (id) switchTab(id)
  }
  const tabAtIndex = (n: number) => {
    const id = activeGroup.value?.sessions[n - 1]
    if (id) switchTab(id)
  }
  // The tab a group shows: its remembered active tab while that is still in it, else its first.
  const groupTab = (g: { key: string; sessions: string[] }): string | undefined =>
    activeTabs.value[g.key] && g.sessions.includes(activeTabs.value[g.key]) ? activeTabs.value[g.key] : g.sessions[0]
  function switchProject(groupKey: string, openTab = true): void {
    const g = groups.value.find((x) => x.key === groupKey)
    if (!g) return
    activeGroupKey.value = g.key
    const tab = groupTab(g)
    if (openTab && tab) switchTab(tab)
  }
  const nextProject = () => {
    const key = cycle(groups.value.map((g) => g.key), activeGroupKey.value, 1)
    if (key) switchProject(key)
  }
  const prevProject = () => {
    const key = cycle(groups.value.map((g) => g.key), activeGroupKey.value, -1)
    if (key) switchProject(key)
  }

  async function closeTab(sessionId: string): Promise<void> {
    const g = groupOf(sessionId)
    const kill = sessionsStore.killSession(sessionId)
    tree.value = updateLeaves(tree.value, (l) => ({
      ...l, sessionId: l.sessionId === sessionId ? null : l.sessionId, priorSessionId: l.priorSessionId === sessionId ? null : l.priorSessionId,
    }))
    sessionsStore.titles.delete(sessionId)
    if (g && activeTabs.value[g.key] === sessionId) {
      const at = g.sessions.indexOf(sessionId)
      const next = g.sessions[at + 1] ?? g.sessions[at - 1]
      const tabs = { ...activeTabs.value }
      delete tabs[g.key]
      activeTabs.value = tabs
      if (next) switchTab(next)
      else sessionsStore.detachSession(sessionId).catch(() => {})
    }
    persist()
    await kill.catch((e: unknown) => console.warn('kill failed', String(e)))
  }

  async function closeAllInProject(groupKey: string): Promise<void> {
    const g = groups.value.find((x) => x.key === groupKey)
    if (g) await Promise.all(g.sessions.map((id) => closeTab(id)))
  }

  // Upkeep after every list: panes of sessions that went are cleared; empty stored layouts go.
  function onListChanged(): void {
    if (!sessionsStore.sessionListSynced) return
    const gone = (id: string | null) => !!id && !listed(id) && !sessionsStore.isCreationPending(id)
    tree.value = updateLeaves(tree.value, (l) => (gone(l.sessionId) ? { ...l, sessionId: null } : l))
    for (const [id, l] of Object.entries(layouts.value)) {
      if (id === activeLayoutId.value) continue
      const next = updateLeaves(l.tree, (x) => (gone(x.sessionId) ? { ...x, sessionId: null } : x))
      if (holdsSomething(next)) layouts.value[id] = { ...l, tree: next }
      else delete layouts.value[id]
    }
    if (waitingTab && groupOf(waitingTab)) markTab(waitingTab)
    // On a touch device there is room for one pane: a first group opens its tab, and an empty
    // focused pane shows the active group's tab rather than staying blank.
    const touch = isTouchDevice()
    if (!activeGroup.value && groups.value.length > 0) switchProject(groups.value[0].key, touch)
    const focused = findLeaf(tree.value, focusedPaneId.value)
    if (touch && activeGroup.value && focused && !focused.sessionId && !focused.editor) {
      const tab = groupTab(activeGroup.value)
      if (tab) openSession(tab)
    }
    updateColours()
    if (useConnectionStore().connected) {
      const shown = new Set([...sessionsStore.stickySessions, ...leaves(tree.value).map((l) => l.sessionId).filter((x): x is string => !!x)])
      for (const id of shown) if (listed(id)) sessionsStore.subscribeOutput(id).catch(() => {})
    }
  }

  watch(() => sessionsStore.sessions, onListChanged)

  // The sessions shown in the active layout.
  const shownSessions = computed(() => leaves(tree.value).map((l) => l.sessionId).filter((x): x is string => !!x))

  return {
    layouts, activeLayoutId, tree, focusedPaneId, layoutColors, activeGroupKey, activeTabs, groups, activeGroup,
    focusedSessionId, shownSessions, load, reloadLayouts, switchTab, openSession, setPaneSession, focusPane, splitPane, closePane,
    resizeSplit, balancePanes, navigatePane, navigatePaneSpatial, openEditorPane, closeEditorPane, nextTab, prevTab,
    tabAtIndex, switchProject, nextProject, prevProject, closeTab, closeAllInProject, onListChanged,
  }
})
