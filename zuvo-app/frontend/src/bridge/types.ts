// What the page needs of the app: named commands that answer with a promise, and "zuvo:" events.
// Every command's name, arguments and result are declared once (./commands, generated from the
// app's command table; ./plugins; ./results), so a call that names a wrong argument or command
// does not compile.
import type { CommandArgs } from './commands'
import type { PluginArgs } from './plugins'
import type { CommandResults } from './results'

export type EventHandler = (payload: unknown) => void
export type Unlisten = () => void

type AllArgs = CommandArgs & PluginArgs

export type CommandName = keyof AllArgs
export type ArgsObject<K extends CommandName> = AllArgs[K]
// The arguments of `K` as a rest list: left out when the command reads none or only optional ones.
export type ArgsOf<K extends CommandName> = {} extends AllArgs[K]
  ? [args?: AllArgs[K]]
  : [args: AllArgs[K]]
export type ResultOf<K extends CommandName> = K extends keyof CommandResults ? CommandResults[K] : unknown

export interface Bridge {
  // Runs the app command `name`; rejects with the command's error text.
  invoke<K extends CommandName>(name: K, ...args: ArgsOf<K>): Promise<ResultOf<K>>
  // Runs a command by any name, declared or not: for the automation controls and transport
  // tests that must send what the page never would.
  invokeUnchecked(name: string, args?: Record<string, unknown>): Promise<unknown>
  // Calls `handler` with the payload of every event named `event` until unlistened.
  listen(event: string, handler: EventHandler): Unlisten
}

// Thrown (as the rejection) when a command fails: `message` is the app's error text.
export class CommandError extends Error {
  constructor(message: string) {
    super(message)
    this.name = 'CommandError'
  }
}
