import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { askConfirm, currentQuestion } from '../../lib/confirm'
import ConfirmHost from './ConfirmHost.vue'

const q = (message: string) => ({ title: 'Remove', message, confirmLabel: 'Remove', danger: true })
const dialog = () => document.querySelector('#confirm-dialog')
const press = async (answer: 'confirm' | 'cancel') => {
  ;(document.querySelector(`#confirm-dialog [data-answer="${answer}"]`) as HTMLButtonElement).click()
  await flushPromises()
}

describe('confirmation dialog', () => {
  afterEach(() => {
    document.body.innerHTML = ''
  })

  it('answers by its buttons and Escape, one question at a time, in the order asked', async () => {
    const host = mount(ConfirmHost, { attachTo: document.body })
    const first = askConfirm(q('Remove "a"?'))
    const second = askConfirm(q('Remove "b"?'))
    const third = askConfirm(q('Remove "c"?'))
    // The dialog's code loads with the first question.
    await vi.waitFor(() => expect(dialog()?.getAttribute('role')).toBe('alertdialog'))
    expect(dialog()?.textContent).toContain('Remove "a"?')
    expect(dialog()?.textContent).not.toContain('Remove "b"?')
    expect(dialog()?.querySelector('[data-answer="confirm"]')?.classList.contains('btn-danger')).toBe(true)
    await press('confirm')
    expect(await first).toBe(true)
    expect(dialog()?.textContent).toContain('Remove "b"?')
    await press('cancel')
    expect(await second).toBe(false)
    expect(dialog()?.textContent).toContain('Remove "c"?')
    document.activeElement?.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    await flushPromises()
    expect(await third).toBe(false)
    expect(currentQuestion.value).toBeNull()
    expect(dialog()).toBeNull()
    host.unmount()
  })
})
