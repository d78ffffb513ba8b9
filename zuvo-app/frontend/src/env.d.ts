declare module '*.vue' {
  import type { DefineComponent } from 'vue'
  const component: DefineComponent<object, object, unknown>
  export default component
}

// True only in the automation build (ZUVO_UI_AUTOMATION=1 when building), which the real-app
// tests drive; its test controls are compiled out of the shipped build.
declare const __ZUVO_AUTOMATION__: boolean

declare module 'nspell' {
  interface NSpell {
    correct(word: string): boolean
  }
  export default function nspell(aff: string, dic: string): NSpell
}
