import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { defineComponent, h } from 'vue'
import { createMemoryHistory, createRouter, RouterView, type Router } from 'vue-router'
import { setBridge } from '../bridge'
import { FakeBridge } from '../bridge/fake'
import { answerQuestions } from '../lib/confirm.fake'
import { draftOf, flushDrafts, readKeptDrafts, storedDrafts, trackDraft } from '../lib/drafts'
import { endWaits } from '../lib/waits'
import { useNodeFilesStore } from '../stores/fileTree'
import { enterScope } from '../stores/scope.fake'
import FilesView from './FilesView.vue'

// The code editor as a plain text area: the view's own logic is what these tests are about.
const EditorStub = defineComponent({
  props: { text: { type: String, default: '' } },
  emits: ['update:text', 'save'],
  setup: (props, { emit }) => () =>
    h('textarea', { class: 'editor-stub', value: props.text, onInput: (e: Event) => emit('update:text', (e.target as HTMLTextAreaElement).value) }),
})

describe('files view', () => {
  it('renders only the rows in view of a folder of 10,000 entries, folders first', async () => {
    setActivePinia(createPinia())
    const bridge = new FakeBridge().handle('fs_list', () => null)
    setBridge(bridge)
    const wrapper = mount(FilesView)
    await flushPromises()
    expect(bridge.calls).toEqual([{ name: 'fs_list', args: { path: '/', nodeId: null } }])
    const entries = Array.from({ length: 10000 }, (_, i) => ({ name: `f${String(i).padStart(5, '0')}`, path: `/f${i}`, kind: 'file' }))
    entries.push({ name: 'zdir', path: '/zdir', kind: 'dir' })
    useNodeFilesStore().handle('zuvo:fs-list', { node_id: 'n', path: '/', entries })
    await flushPromises()
    const rows = wrapper.findAll('.file-row')
    expect(rows.length).toBeGreaterThan(5)
    expect(rows.length).toBeLessThan(100)
    expect(rows[0].attributes('data-path')).toBe('/zdir')
    // Scrolling far down brings the rows there into view.
    const list = wrapper.find('.virtual-list').element as HTMLElement
    list.scrollTop = 30 * 9000
    await wrapper.find('.virtual-list').trigger('scroll')
    expect(wrapper.findAll('.file-row').some((r) => r.attributes('data-path') === '/f8999')).toBe(true)
  })
})

const PLACE = { profile: 'lab', node: 'n', editor: 'files' }

describe('files view saving', () => {
  let bridge: FakeBridge
  let router: Router
  let wrapper: VueWrapper
  const files = () => useNodeFilesStore()
  const writes = () => bridge.calls.filter((c) => c.name === 'fs_write_text').map((c) => c.args)
  const reads = () => bridge.calls.filter((c) => c.name === 'fs_read_text').length
  const dirty = () => wrapper.find('.dirty-mark').exists()
  const message = () => wrapper.find('.files-message').text()
  const fileText = (content: string, sha256: string) => files().handle('zuvo:fs-text', { node_id: 'n', path: '/srv/a.txt', content, sha256 })

  async function type(text: string): Promise<void> {
    await wrapper.find('.editor-stub').setValue(text)
    await flushPromises()
  }

  beforeEach(async () => {
    vi.useFakeTimers()
    setActivePinia(createPinia())
    localStorage.clear()
    bridge = new FakeBridge()
    for (const name of ['fs_list', 'fs_read_text', 'fs_write_text']) bridge.handle(name, () => null)
    setBridge(bridge)
    // Mounted as the route's view, so that leaving the route asks.
    router = createRouter({ history: createMemoryHistory(), routes: [
      { path: '/files', component: FilesView }, { path: '/settings', component: { render: () => h('div') } }] })
    await router.push('/files')
    wrapper = mount({ render: () => h(RouterView) }, { global: { plugins: [router], stubs: { CodeEditor: EditorStub } } })
    await flushPromises()
    files().handle('zuvo:fs-list', { node_id: 'n', path: '/', entries: [{ name: 'a.txt', path: '/srv/a.txt', kind: 'file' }] })
    await flushPromises()
    await wrapper.find('.file-row[data-path="/srv/a.txt"] .file-name').trigger('click')
    fileText('hello\n', 'sha-1')
    await vi.advanceTimersByTimeAsync(100)
    expect((wrapper.find('.editor-stub').element as HTMLTextAreaElement).value).toBe('hello\n')
    // The cluster becomes known after the file was opened: its draft is kept for the connected node.
    await enterScope('lab', ['n'])
  })
  afterEach(() => {
    wrapper.unmount()
    vi.useRealTimers()
  })

  it('text typed after a save was sent stays unsaved when the save\'s answer comes late: marked, asked about on leaving, kept as a draft', async () => {
    await type('first')
    await wrapper.find('[aria-label="Save"]').trigger('click')
    expect(writes()).toEqual([{ path: '/srv/a.txt', content: 'first', baseSha256: 'sha-1', nodeId: null }])
    await type('first and more')
    files().handle('zuvo:fs-saved', { node_id: 'n', path: '/srv/a.txt', sha256: 'sha-2' })
    await vi.advanceTimersByTimeAsync(1000)
    expect(message()).toBe('Saved')
    expect(dirty()).toBe(true)
    expect(draftOf(PLACE)).toMatchObject({ text: 'first and more', base: 'sha-2' })
    // Leaving asks; a no keeps the view and its text.
    const q = answerQuestions(() => false)
    await router.push('/settings')
    q.stop()
    expect(q.asked).toHaveLength(1)
    expect(router.currentRoute.value.path).toBe('/files')
    // The next save is based on the version the first one made.
    await wrapper.find('[aria-label="Save"]').trigger('click')
    expect(writes()[1]).toMatchObject({ content: 'first and more', baseSha256: 'sha-2' })
  })

  it.each([
    ['the text sent', 'mine', 'sha-2', { dirty: false, message: 'Saved', banner: false }],
    ['the text it was based on', 'hello\n', 'sha-1', { dirty: true, message: 'a.txt was not saved.Retry', banner: false }],
    ['other text', 'theirs', 'sha-3', { dirty: true, message: null, banner: true }],
  ])('a save whose answer the drop took is checked after the reconnect: the node holding %s', async (_, content, sha256, expected) => {
    await type('mine')
    await wrapper.find('[aria-label="Save"]').trigger('click')
    endWaits('disconnected')
    await flushPromises()
    expect(message()).toBe('The answer to saving a.txt was lost (disconnected): the file on the node is checked once the link is back.')
    expect(reads()).toBe(1)
    await files().reconnected()
    await flushPromises()
    expect(reads()).toBe(2)
    fileText(content, sha256)
    await vi.advanceTimersByTimeAsync(100)
    expect(dirty()).toBe(expected.dirty)
    expect(wrapper.find('.files-message').exists() ? message() : null).toBe(expected.message)
    expect(wrapper.find('.files-conflict').exists()).toBe(expected.banner)
    // The editor keeps the user's text whatever the node holds.
    expect((wrapper.find('.editor-stub').element as HTMLTextAreaElement).value).toBe('mine')
    if (expected.banner) {
      await wrapper.findAll('.files-conflict button').find((b) => b.text() === 'Overwrite with my text')!.trigger('click')
      expect(writes().at(-1)).toMatchObject({ content: 'mine', baseSha256: 'sha-3' })
      files().handle('zuvo:fs-saved', { node_id: 'n', path: '/srv/a.txt', sha256: 'sha-4' })
      await vi.advanceTimersByTimeAsync(100)
      expect([dirty(), wrapper.find('.files-conflict').exists()]).toEqual([false, false])
    }
  })

  it('a save that got no answer in time is checked at once; a conflict can be dropped for the node\'s text', async () => {
    await type('mine')
    await wrapper.find('[aria-label="Save"]').trigger('click')
    await vi.advanceTimersByTimeAsync(30000)
    expect(reads()).toBe(2)
    fileText('theirs', 'sha-3')
    await vi.advanceTimersByTimeAsync(100)
    await wrapper.findAll('.files-conflict button').find((b) => b.text() === 'Discard mine and reopen')!.trigger('click')
    expect(reads()).toBe(3)
    fileText('theirs', 'sha-3')
    await vi.advanceTimersByTimeAsync(100)
    expect((wrapper.find('.editor-stub').element as HTMLTextAreaElement).value).toBe('theirs')
    expect([dirty(), wrapper.find('.files-conflict').exists(), draftOf(PLACE)]).toEqual([false, false, null])
  })
})

describe('files view drafts of a connection', () => {
  // The probe: a credentials file edited on cluster A, kept over a restart; then a connection to
  // another cluster B, whose daemon must learn neither A's node nor the path nor the text.
  const SECRET = { profile: 'alpha', node: 'a2', editor: 'files' }
  let bridge: FakeBridge
  let wrapper: VueWrapper | null = null
  const reads = () => bridge.calls.filter((c) => c.name === 'fs_read_text').map((c) => c.args)
  beforeEach(() => {
    vi.useFakeTimers()
    localStorage.clear()
    setActivePinia(createPinia())
    trackDraft(SECRET, { node: 'a2', path: '/etc/credentials' }, 'A secret', 'old', 'sha-a')
    flushDrafts()
    readKeptDrafts()
    bridge = new FakeBridge()
    for (const name of ['fs_list', 'fs_read_text', 'fs_write_text']) bridge.handle(name, () => null)
    setBridge(bridge)
  })
  afterEach(() => {
    wrapper?.unmount()
    vi.useRealTimers()
  })
  const mountView = async () => {
    wrapper = mount(FilesView, { global: { stubs: { CodeEditor: EditorStub } } })
    await flushPromises()
  }

  it.each([
    ['another profile on another cluster', 'beta', ['b1']],
    ['its profile on a cluster without its node', 'alpha', ['b1']],
    ['another profile on a cluster holding its node id', 'beta', ['a1', 'a2']],
  ])('restores nothing for %s, and the draft stays', async (_, profile, nodes) => {
    await enterScope(profile, nodes)
    await mountView()
    await vi.advanceTimersByTimeAsync(1000)
    expect(reads()).toEqual([])
    expect(JSON.stringify(bridge.calls)).not.toContain('/etc/credentials')
    expect(storedDrafts().map((d) => d.draft.text)).toEqual(['A secret'])
  })

  it('waits for the cluster, then opens the file on its own node and puts the text back', async () => {
    await mountView()
    await vi.advanceTimersByTimeAsync(1000)
    expect(reads()).toEqual([])
    await enterScope('alpha', ['a1', 'a2'])
    await flushPromises()
    expect(reads()).toEqual([{ path: '/etc/credentials', nodeId: 'a2' }])
    useNodeFilesStore().handle('zuvo:fs-text', { node_id: 'a2', path: '/etc/credentials', content: 'old', sha256: 'sha-b' })
    await vi.advanceTimersByTimeAsync(100)
    expect((wrapper!.find('.editor-stub').element as HTMLTextAreaElement).value).toBe('A secret')
    expect(wrapper!.find('.files-restored').exists()).toBe(true)
  })
})
