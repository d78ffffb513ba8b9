// For tests: the stores of a page that is gone (the active pinia unless named) are disposed, so
// their watchers stop and what they registered on the page (such as unsaved work) goes with them.
import { getActivePinia, type Pinia, type StoreGeneric } from 'pinia'

export function disposeStores(pinia: Pinia | undefined = getActivePinia()): void {
  // Pinia keeps its stores by id in a map it does not declare.
  const stores = (pinia as { _s?: Map<string, StoreGeneric> } | undefined)?._s
  for (const store of [...(stores?.values() ?? [])]) store.$dispose()
}
