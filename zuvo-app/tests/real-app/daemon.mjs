// The fake daemon (testing/fake-daemon) as a child process with its control channel and its
// frame log, for tests and benchmarks that connect the real app to it.
import { spawn } from 'node:child_process'
import { readFileSync, writeFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { createInterface } from 'node:readline'
import { fileURLToPath } from 'node:url'
import { until } from './driver.mjs'

const script = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..', 'testing', 'fake-daemon', 'fake-daemon.js')

// Starts a daemon on 127.0.0.1 with `scenario`, its files in `dir` (on `port` when given, as a
// daemon started again on its address).
export async function startDaemon(dir, scenario, log = (line) => process.stderr.write(line), { port: fixed } = {}) {
  const scenarioPath = join(dir, 'scenario.json')
  const logPath = join(dir, 'frames.log')
  writeFileSync(scenarioPath, JSON.stringify(scenario))
  writeFileSync(logPath, '')
  const child = spawn(process.execPath, [script, '--scenario', scenarioPath, '--control', '--log', logPath,
    ...(fixed ? ['--port', String(fixed)] : [])],
    { stdio: ['pipe', 'pipe', 'pipe'] })
  child.stderr.on('data', (d) => log(`[fake-daemon] ${d}`))
  const lines = createInterface({ input: child.stdout })
  const waiting = []
  let portLine
  const port = new Promise((resolve, reject) => {
    portLine = resolve
    child.on('exit', (code) => reject(new Error(`the fake daemon exited with ${code}`)))
  })
  lines.on('line', (line) => {
    if (line.startsWith('PORT ')) portLine(Number(line.slice(5)))
    else waiting.shift()?.(line)
  })
  const address = `127.0.0.1:${await port}`

  // One control command; resolves with its answer line ("DONE n" or "ERR ...").
  function command(value) {
    return new Promise((resolve) => {
      waiting.push(resolve)
      child.stdin.write(`${JSON.stringify(value)}\n`)
    })
  }

  // Every logged frame so far, text frames with their JSON parsed (`json`).
  function frames() {
    return readFileSync(logPath, 'utf8').split('\n').filter(Boolean).map((line) => {
      const f = JSON.parse(line)
      if (f.kind === 'text') try { f.json = JSON.parse(f.data) } catch {}
      return f
    })
  }
  // The requests of one type that arrived, in order.
  const requests = (type) => frames().filter((f) => f.json?.type === type)

  // Waits for a request of `type` beyond the first `after` of them that passes `check`.
  async function request(type, { after = 0, check = () => true, timeoutMs = 15000 } = {}) {
    return until(`a ${type} request`, () => requests(type).slice(after).find(check), timeoutMs)
  }

  // Sends an output frame of `session` with number `seq`.
  const output = (session, seq, text, conn) =>
    command({ steps: [{ binary: { kind: 1, session, seq, text } }], ...(conn ? { conn } : {}) })

  function stop() {
    if (child.exitCode === null) child.kill()
  }

  return { address, port: await port, command, frames, requests, request, output, stop, child }
}
