import { describe, expect, it } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { setBridge } from '../bridge'
import { FakeBridge } from '../bridge/fake'
import { useNodeFilesStore } from '../stores/fileTree'
import FilesView from './FilesView.vue'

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
