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

// Settles two frames after `moment`, whether it held or failed.
export const shownAfter = (moment: Promise<unknown>): Promise<void> => moment.then(afterTwoFrames, afterTwoFrames)

// `shown` is the first content's mark (shownAfter of its moment); `drawn` the moment the start's
// data is in.
export function setStartMarks(shown: Promise<void>, drawn: Promise<unknown>): void {
  window.__zuvoStartMarks = {
    content: shown,
    // Never before the first content, even when the data came first.
    drawn: Promise.all([shown, drawn.then(afterTwoFrames, afterTwoFrames)]).then(() => {}),
  }
}
