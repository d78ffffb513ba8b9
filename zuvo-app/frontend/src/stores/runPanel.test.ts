import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setBridge } from '../bridge'
import { FakeBridge } from '../bridge/fake'
import { useCommandUsageStore } from './commandUsage'
import { folderRunners, useDevServersStore } from './devServers'

let bridge: FakeBridge
const calls = (name: string) => bridge.calls.filter((c) => c.name === name).map((c) => c.args)
const screen = (line: string) => () => ({ alternate: false, lines: [line] })

beforeEach(() => {
  vi.useFakeTimers()
  setActivePinia(createPinia())
  bridge = new FakeBridge()
    .handle('load_project_command_usage', () => [{ command: 'make', count: 1, pinned: false }])
    .handle('save_project_command_usage', () => null)
    .handle('save_project_runners', () => null)
  setBridge(bridge)
})
afterEach(() => vi.useRealTimers())

describe('command usage', () => {
  it('records an echoed command once per Enter, counts repeats, and saves once 300 ms after the last keystroke', async () => {
    const usage = useCommandUsageStore()
    for (const ch of 'ls -la') usage.trackTerminalInput('s', 'p', ch, screen('me@box:~$ ls -la'))
    usage.trackTerminalInput('s', 'p', '\r', screen('me@box:~$ ls -la'))
    expect(usage.list('p')).toEqual([{ command: 'ls -la', count: 1, pinned: false }])
    usage.trackTerminalInput('s', 'p', 'ls -la\r', screen('me@box:~$ ls -la'))
    await vi.advanceTimersByTimeAsync(299)
    expect(calls('save_project_command_usage')).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    // The list that had never loaded is loaded first and merged.
    expect(calls('save_project_command_usage')).toEqual([{ projectId: 'p', entries: [{ command: 'make', count: 1, pinned: false }, { command: 'ls -la', count: 2, pinned: false }] }])
  })

  it('records the recalled command the screen shows, and nothing typed with echo off', () => {
    const usage = useCommandUsageStore()
    usage.trackTerminalInput('s', 'p', '\x1b[A\r', screen('me@box:~$ cargo test'))
    usage.trackTerminalInput('s', 'p', 'hunter2\r', screen('[sudo] password for me: '))
    expect(usage.list('p').map((e) => e.command)).toEqual(['cargo test'])
  })
})

describe('saved runners', () => {
  it('removes a detected runner when unpinned, keeps a custom one, and refuses a custom command twice', async () => {
    const dev = useDevServersStore()
    const detected = { id: 'pkg:dev', label: 'dev', command: 'npm run dev', cwd: '' }
    dev.togglePin('p', detected)
    expect(dev.saved.get('p')).toEqual([{ ...detected, custom: false, pinned: true }])
    dev.togglePin('p', detected)
    expect(dev.saved.get('p')).toEqual([])
    expect(dev.addCustom('p', ' htop ')).toBe('Saved htop')
    expect(dev.addCustom('p', 'htop')).toBe('That command is already saved')
    dev.togglePin('p', { id: 'custom:htop', label: 'htop', command: 'htop', cwd: '', custom: true })
    expect(dev.saved.get('p')).toEqual([{ id: 'custom:htop', label: 'htop', command: 'htop', cwd: '', custom: true, pinned: false }])
    await vi.advanceTimersByTimeAsync(300)
    expect(calls('save_project_runners').length).toBe(1)
  })
})

describe('runner detection', () => {
  it('offers package scripts with the lock file manager, yarn without "run"', async () => {
    const files = { 'package.json': JSON.stringify({ scripts: { dev: 'vite', lint: 'eslint' } }), 'yarn.lock': '' }
    const found = await folderRunners(Object.keys(files), async (n) => files[n as keyof typeof files] ?? null, 'npm')
    expect(found.map((r) => [r.command, r.group, r.devLike])).toEqual([
      ['yarn dev', 'package.json (yarn)', true], ['yarn lint', 'package.json (yarn)', false],
    ])
    const bad = await folderRunners(['package.json'], async () => '{not json', 'pnpm')
    expect(bad).toEqual([])
  })
})
