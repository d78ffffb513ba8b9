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
})
