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

// The two-node cluster most files connect to: "lab-node" (the connected node) and its peer
// "edge-node", with the auth result (its connection id given) and the cluster status.
export const LAB = '7a5c0000-0000-4000-8000-0000000000a1'
export const EDGE = '7a5c0000-0000-4000-8000-0000000000b2'
export function labCluster(connectionId) {
  const authOk = { type: 'auth_result', success: true, daemon_version: '1.15.3', platform: 'linux-x64',
    node_name: 'lab-node', connection_id: connectionId }
  const peer = { id: EDGE, display_name: 'edge-node', role: 'leader', address: '127.0.0.2:7777', peer_address: '127.0.0.2:7778' }
  const clusterStatus = { type: 'cluster_status', cluster: { node_id: LAB, display_name: 'lab-node', peers: [peer] } }
  return { authOk, clusterStatus }
}
