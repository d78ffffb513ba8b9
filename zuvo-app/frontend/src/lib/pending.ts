// Operations that wait for the daemon's event: each is registered under a key before its
// command is invoked and settled by the event (or by a failure) that names the key.
export interface OpResult<T = Record<string, unknown>> {
  ok: boolean
  error?: string
  value?: T
}

export class PendingOps {
  private readonly waiting = new Map<string, Array<(r: OpResult) => void>>()
  constructor(private readonly onChange: (keys: string[]) => void = () => {}) {}

  // A promise settled by the next `settle` of `key`.
  wait(key: string): Promise<OpResult> {
    return new Promise((resolve) => {
      this.waiting.set(key, [...(this.waiting.get(key) ?? []), resolve])
      this.onChange(this.keys())
    })
  }

  has(key: string): boolean {
    return this.waiting.has(key)
  }

  keys(): string[] {
    return [...this.waiting.keys()]
  }

  // Settles every waiter of `key`; false when none waited.
  settle(key: string, r: OpResult): boolean {
    const list = this.waiting.get(key)
    if (!list) return false
    this.waiting.delete(key)
    list.forEach((resolve) => resolve(r))
    this.onChange(this.keys())
    return true
  }

  // Settles the keys `match` accepts (all when none given).
  settleWhere(r: OpResult, match: (key: string) => boolean = () => true): number {
    const keys = this.keys().filter(match)
    keys.forEach((k) => this.settle(k, r))
    return keys.length
  }
}
