import { flushPromises, mount } from '@vue/test-utils'
import { beforeEach, describe, expect, it } from 'vitest'
import DesignPreview from './DesignPreview.vue'

const screens = [{ name: 'home', html: '<h1>Home</h1>' }]
const device = (w: ReturnType<typeof mount>) => (w.find('select[aria-label="Frame"]').element as HTMLSelectElement).value

describe('design preview', () => {
  beforeEach(() => localStorage.clear())

  it('keeps the chosen device in the shared preference, phone unless a known one is stored', async () => {
    localStorage.setItem('zuvo-design-device', 'watch')
    const first = mount(DesignPreview, { props: { screens, loading: false } })
    expect(device(first)).toBe('phone')
    expect(first.find('iframe').attributes('style')).toContain('width: 390px')
    await first.find('select[aria-label="Frame"]').setValue('tablet')
    await flushPromises()
    expect(localStorage.getItem('zuvo-design-device')).toBe('tablet')
    first.unmount()
    const again = mount(DesignPreview, { props: { screens, loading: false } })
    expect(device(again)).toBe('tablet')
    expect(again.find('iframe').attributes('sandbox')).toBe('')
    again.unmount()
  })
})
