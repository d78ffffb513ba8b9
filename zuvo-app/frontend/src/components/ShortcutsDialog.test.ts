import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, describe, expect, it } from 'vitest'
import { nextTick } from 'vue'
import type { PaletteEntry } from '../lib/palette'
import ShortcutsDialog from './ShortcutsDialog.vue'

const entries = [
  { id: 'go-cluster', label: 'Go to Cluster', chord: 'G', run: () => {} },
  { id: 'no-chord', label: 'Without a chord', chord: null, run: () => {} },
] as unknown as PaletteEntry[]

async function open() {
  const before = document.createElement('button')
  document.body.appendChild(before)
  before.focus()
  const w = mount(ShortcutsDialog, { props: { entries }, attachTo: document.body })
  await flushPromises()
  await nextTick()
  const dialog = document.querySelector<HTMLElement>('#shortcuts-dialog')!
  return { w, dialog, before }
}

describe('shortcuts dialog', () => {
  afterEach(() => {
    document.body.innerHTML = ''
  })

  it('is a named and described modal dialog that takes the focus', async () => {
    const { w, dialog, before } = await open()
    expect(dialog.getAttribute('role')).toBe('dialog')
    const title = document.getElementById(dialog.getAttribute('aria-labelledby')!)
    expect(title?.textContent).toBe('Keyboard Shortcuts')
    expect(document.getElementById(dialog.getAttribute('aria-describedby')!)?.textContent).toMatch(/palette/)
    expect(dialog.contains(document.activeElement)).toBe(true)
    expect(document.activeElement).not.toBe(before)
    // Chords are listed with their labels; entries without one are not.
    expect(dialog.textContent).toContain('Go to Cluster')
    expect(dialog.textContent).not.toContain('Without a chord')
    w.unmount()
  })

  it.each([
    ['Escape', (d: HTMLElement) => d.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))],
    ['the Close button', (d: HTMLElement) => [...d.querySelectorAll('button')].find((b) => b.textContent === 'Close')!.click()],
  ])('closes on %s', async (_, act) => {
    const { w, dialog } = await open()
    act(dialog)
    await flushPromises()
    expect(w.emitted('close')).toHaveLength(1)
    w.unmount()
  })
})
