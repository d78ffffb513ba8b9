// The client update check: started when not connected and on connect, stopped on disconnect.
// The checks themselves belong to the update views.
import { defineStore } from 'pinia'

export const useUpdateStore = defineStore('update', {
  state: () => ({ autoCheck: false }),
  actions: {
    start(): void {
      this.autoCheck = true
    },
    stop(): void {
      this.autoCheck = false
    },
  },
})
