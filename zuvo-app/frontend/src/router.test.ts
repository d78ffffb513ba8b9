import { describe, expect, it } from 'vitest'
import { route, routes } from './router'

describe('routes', () => {
  it('give every path its own view, and the type check refuses a route without one', () => {
    expect(routes.filter((r) => !r.redirect && typeof r.component !== 'function').map((r) => r.path)).toEqual([])
    // With a default view back, this directive would be unused and fail the type check.
    // @ts-expect-error the view is required
    void (() => route('/nowhere', 'nowhere', false, 'Nowhere', 'No view.'))
  })
})
