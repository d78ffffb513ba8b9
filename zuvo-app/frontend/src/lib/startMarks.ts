// Marks of the page's start that the shell awaits and logs beside its first frame: the first
// view's content on the screen, and the view fully drawn once the start's data is in. Each mark
// is two animation frames after its moment, so the frame that shows it has been painted.
declare global {
  interface Window {
    __zuvoStartMarks?: { content: Promise<void>; drawn: Promise<void> }
  }
}

export const afterTwoFrames = (): Promise<void> =>
  new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve())))

export function setStartMarks(content: Promise<unknown>, drawn: Promise<unknown>): void {
  const shown = content.then(afterTwoFrames, afterTwoFrames)
  window.__zuvoStartMarks = {
    content: shown,
    // Never before the first content, even when the data came first.
    drawn: Promise.all([shown, drawn.then(afterTwoFrames, afterTwoFrames)]).then(() => {}),
  }
}
