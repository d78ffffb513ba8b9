// A test file's app connected to one fake daemon: a home folder of its own, the fake daemon
// running the file's scenario, the app started and connected to it as profile "lab"; all of it
// ended after the file. The scenario is asked for once the whole file was read (node's runner
// starts a hook registered at the top while the file is still being read), so it may be declared
// below the call.
import { after, before } from 'node:test'
import { mkdirSync, mkdtempSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { appEnv, createDriver, removeHome } from './driver.mjs'
import { startDaemon } from './daemon.mjs'

export function connectedApp(name, scenario, { token = 'tok' } = {}) {
  const home = mkdtempSync(join(tmpdir(), `zuvo-app-${name}-test-`))
  const driver = createDriver({ env: appEnv(home), artifacts: process.env.ZUVO_ARTIFACTS })
  const app = { home, driver, daemon: null }
  before(async () => {
    await new Promise((resolve) => setImmediate(resolve))
    const dir = join(home, 'daemon')
    mkdirSync(dir)
    app.daemon = await startDaemon(dir, scenario())
    await driver.open(process.env.ZUVO_APP_BIN, [])
    await driver.connectProfile('lab', app.daemon.address, token)
  })
  after(async () => {
    await driver.close()
    app.daemon?.stop()
    removeHome(home)
  })
  return app
}
