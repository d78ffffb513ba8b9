// The file preview of a terminal link: shown after hovering 250 ms, hidden 250 ms after the
// pointer leaves (the link or the preview), kept while pinned by a click.
import { reactive } from 'vue'
import type { PreviewKind } from './links'

export const PREVIEW_DELAY_MS = 250
export const PREVIEW_LINES = 60

export interface PreviewTarget {
  path: string
  kind: PreviewKind
  x: number
  y: number
}

export class PreviewHover {
  readonly state = reactive({ shown: null as PreviewTarget | null, pinned: false })
  private showTimer: ReturnType<typeof setTimeout> | null = null
  private hideTimer: ReturnType<typeof setTimeout> | null = null

  private clear(): void {
    if (this.showTimer) clearTimeout(this.showTimer)
    if (this.hideTimer) clearTimeout(this.hideTimer)
    this.showTimer = this.hideTimer = null
  }

  hover(target: PreviewTarget): void {
    if (this.state.pinned) return
    this.clear()
    this.showTimer = setTimeout(() => {
      this.showTimer = null
      this.state.shown = target
    }, PREVIEW_DELAY_MS)
  }

  // The pointer left a link or the preview.
  leave(): void {
    if (this.state.pinned) return
    if (this.showTimer) clearTimeout(this.showTimer)
    this.showTimer = null
    if (this.hideTimer) return
    this.hideTimer = setTimeout(() => {
      this.hideTimer = null
      this.state.shown = null
    }, PREVIEW_DELAY_MS)
  }

  // The pointer moved onto the preview: it stays.
  keep(): void {
    if (this.hideTimer) clearTimeout(this.hideTimer)
    this.hideTimer = null
  }

  pin(target: PreviewTarget): void {
    this.clear()
    this.state.shown = target
    this.state.pinned = true
  }

  close(): void {
    this.clear()
    this.state.shown = null
    this.state.pinned = false
  }
}

// The first lines of a text preview.
export const previewText = (content: string): string => content.split('\n').slice(0, PREVIEW_LINES).join('\n')

// An image preview as a data address, only for image types.
export const imageSource = (mime: string, dataBase64: string): string | null =>
  /^image\/[a-z0-9.+-]+$/i.test(mime) ? `data:${mime};base64,${dataBase64}` : null
