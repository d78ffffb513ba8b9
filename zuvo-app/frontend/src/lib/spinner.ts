// The shortest time a spinner shows, so that a quick answer does not make it flicker.
export const MIN_SPINNER_MS = 750
