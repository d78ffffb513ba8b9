import { describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { setBridge } from '../bridge'
import { FakeBridge } from '../bridge/fake'
import { useNotesStore } from '../stores/notes'
import NotesView from './NotesView.vue'

describe('notes view', () => {
  it('opens a note from the tree, previews its Markdown and shows a conflict with both ways out', async () => {
    setActivePinia(createPinia())
    const bridge = new FakeBridge()
    for (const name of ['list_notes', 'read_note', 'write_note']) bridge.handle(name, () => null)
    setBridge(bridge)
    const wrapper = mount(NotesView, { attachTo: document.body })
    await flushPromises()
    expect(bridge.calls).toEqual([{ name: 'list_notes', args: { nodeId: null } }])
    const notes = useNotesStore()
    notes.handle('zuvo:note-list', { node_id: null, vault_dir: '/v', entries: [{ name: 'd', path: 'd', kind: 'dir' }, { name: 'a.md', path: 'a.md', kind: 'file' }] })
    await flushPromises()
    expect(wrapper.findAll('.note-row').map((r) => r.attributes('data-path'))).toEqual(['d', 'a.md'])

    await wrapper.find('.note-row[data-path="a.md"] .note-name').trigger('click')
    await flushPromises()
    expect(bridge.calls.at(-1)).toEqual({ name: 'read_note', args: { path: 'a.md', nodeId: null } })
    notes.handle('zuvo:note-content', { node_id: null, path: 'a.md', content: 'Some **bold** text\n\n```js\nlet x = 1\n```\n', sha256: 'h1' })
    await vi.waitFor(() => expect(wrapper.find('.note-preview strong').text()).toBe('bold'), { timeout: 10000 })
    expect(wrapper.find('.note-preview code[data-lang="js"]').exists()).toBe(true)

    notes.setText('mine')
    await notes.save()
    notes.handle('zuvo:note-write-conflict', { node_id: null, path: 'a.md', current_sha256: 'h2' })
    await flushPromises()
    const banner = wrapper.find('.notes-conflict')
    expect(banner.text()).toContain('changed on the node')
    await banner.find('button.btn-danger').trigger('click')
    expect(bridge.calls.at(-1)).toEqual({ name: 'write_note', args: { path: 'a.md', content: 'mine', baseSha256: null, nodeId: null } })
    wrapper.unmount()
  })

  it('shows a card with the first lines of a linked note on hover, read once, and opens the note on click', async () => {
    setActivePinia(createPinia())
    const bridge = new FakeBridge()
    for (const name of ['list_notes', 'read_note', 'search_notes']) bridge.handle(name, () => null)
    setBridge(bridge)
    const wrapper = mount(NotesView, { attachTo: document.body })
    const notes = useNotesStore()
    notes.handle('zuvo:note-list', { node_id: null, vault_dir: '/v', entries: [
      { name: 'a.md', path: 'journal/a.md', kind: 'file' }, { name: 'plan.md', path: 'work/plan.md', kind: 'file' }, { name: 'b.md', path: 'journal/b.md', kind: 'file' },
    ] })
    await notes.openNote('journal/a.md')
    notes.handle('zuvo:note-content', { node_id: null, path: 'journal/a.md', content: 'See [[plan|the plan]] and [b](b.md) and [[missing]].', sha256: 'h1' })
    const link = (note: string) => wrapper.find(`.note-preview a.zuvo-note[data-note="${note}"]`)
    await vi.waitFor(() => expect(link('plan').exists()).toBe(true), { timeout: 10000 })
    expect([link('plan').text(), link('b.md').text()]).toEqual(['the plan', 'b'])
    const reads = () => bridge.calls.filter((c) => c.name === 'read_note').map((c) => c.args.path)

    await link('plan').trigger('mouseover')
    expect(wrapper.find('.link-card').text()).toContain('Loading…')
    expect(reads()).toEqual(['journal/a.md', 'work/plan.md'])
    notes.handle('zuvo:note-content', { node_id: null, path: 'work/plan.md', content: '# Plan\n\n- ship it\n', sha256: 'p1' })
    await flushPromises()
    expect(wrapper.find('.link-card').attributes('data-note-card')).toBe('work/plan.md')
    expect(wrapper.find('.link-card .card-lines').text()).toBe('# Plan\n- ship it')
    await link('plan').trigger('mouseout')
    expect(wrapper.find('.link-card').exists()).toBe(false)
    await link('plan').trigger('mouseover')
    await flushPromises()
    expect(wrapper.find('.link-card .card-lines').text()).toBe('# Plan\n- ship it')
    expect(reads()).toHaveLength(2) // the second hover came from the cache

    // A note that cannot be read says so in the card, not in the view.
    await link('plan').trigger('mouseout')
    await link('missing').trigger('mouseover')
    notes.handle('zuvo:note-error', { node_id: null, path: 'journal/missing.md', message: 'not found' })
    await flushPromises()
    expect(wrapper.find('.link-card').text()).toContain('Could not read journal/missing.md.')
    expect(wrapper.find('[role="alert"]').exists()).toBe(false)

    await link('b.md').trigger('click')
    await flushPromises()
    expect(notes.activePath).toBe('journal/b.md')
    wrapper.unmount()
  })
})
