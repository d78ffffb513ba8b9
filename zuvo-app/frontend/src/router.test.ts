import { describe, expect, it, vi } from 'vitest'
import { createMemoryHistory, createRouter } from 'vue-router'
import { loadViewOf, route, routes } from './router'

describe('routes', () => {
  it('give every path its own view, and the type check refuses a route without one', () => {
    expect(routes.filter((r) => !r.redirect && typeof r.component !== 'function').map((r) => r.path)).toEqual([])
    // With a default view back, this directive would be unused and fail the type check.
    // @ts-expect-error the view is required
    void (() => route('/nowhere', 'nowhere', false, 'Nowhere', 'No view.'))
  })

  // The first view's code is asked for before the first navigation: through a redirect, and
  // only the view of the path asked for.
  it.each([['/', 'home'], ['/b/7', 'b'], ['/nowhere', null]])('asks for the code of the view at %s', (path, view) => {
    const load = { home: vi.fn(() => Promise.resolve({})), b: vi.fn(() => Promise.reject(new Error('gone'))) }
    const router = createRouter({ history: createMemoryHistory(), routes: [
      { path: '/', redirect: '/home' },
      route('/home', 'home', false, 'Home', '', load.home),
      route('/b/:id', 'b', false, 'B', '', load.b),
    ] })
    loadViewOf(router, path)
    expect(Object.entries(load).filter(([, f]) => f.mock.calls.length > 0).map(([name]) => name)).toEqual(view ? [view] : [])
  })
})
