import { describe, expect, it } from 'vitest'
import { cargoRunners, cleanUsage, devServerLaunch, devServerUrls, isDevLike, justRunners, makeRunners, pyprojectRunners, runRows } from './runners'

describe('runner detection', () => {
  it('reads make targets but not assignments, just recipes, pyproject scripts and cargo binaries', () => {
    expect(makeRunners('build: deps src\n\tcc\nCC := gcc\n.PHONY: build\nbuild:\ntest-all:\n').map((r) => r.command))
      .toEqual(['make build', 'make test-all'])
    expect(justRunners('# comment\nserve port="80":\n  run\nx := "1"\n  indented:\nserve:\n').map((r) => r.id)).toEqual(['just:serve'])
    expect(pyprojectRunners('[tool.poetry.scripts]\nweb-dev = "x:main"\n[tool.other]\nnope = 1\n[tool.pdm.scripts]\nlint = "ruff"\n')
      .map((r) => [r.command, r.group])).toEqual([['poetry run web-dev', 'pyproject.toml (poetry)'], ['pdm run lint', 'pyproject.toml (pdm)']])
    expect(cargoRunners('[package]\nname="a"\n[[bin]]\nname = "srv"\npath="x"\n[[bin]]\npath="y"\n').map((r) => r.id)).toEqual(['cargo:run', 'cargo:bin:srv'])
  })

  it.each([
    ['build target="x":', 'build'],
    ["serve addr='localhost:80' port=8080:", 'serve'],
    ['test +args="-v" $level=debug: build', 'test'],
    ['deploy env=(`whoami` + "-prod:") *rest:', 'deploy'],
    ['docs out="""a:b""":', 'docs'],
    ['quote s="say \\"a:b\\"":', 'quote'],
    ['fmt:', 'fmt'],
    ['x := "1"', null],
    ['alias b := build', null],
    ['set shell := ["bash", "-c"]', null],
    ['export PATH := "a:b"', null],
    ['mod tools', null],
    ['import "other.just"', null],
    ['broken x="unterminated:', null],
    ['  indented:', null],
    ['# note:', null],
  ])('the justfile line %j starts the recipe %j', (line, recipe) => {
    expect(justRunners(line).map((r) => r.command)).toEqual(recipe ? [`just ${recipe}`] : [])
  })

  it('takes a double-colon rule as a make target and the assignment forms ::= and :::= as none', () => {
    expect(makeRunners('VAR ::= x\nOTHER :::= y\nclean::\nbuild: MODE ?= release\n').map((r) => r.command)).toEqual(['make clean', 'make build'])
  })

  it.each([
    ['dev', true], ['start:prod', true], ['build-watch', true], ['devtools', false], ['lint', false], ['SERVE', true],
  ])('%s is dev-like: %s', (name, expected) => {
    expect(isDevLike(name)).toBe(expected)
  })

  it('launches dev servers through bash -lc, or powershell on Windows nodes', () => {
    expect(devServerLaunch('npm run dev', 'linux')).toEqual({ command: 'bash', arguments: ['-lc', 'npm run dev'] })
    expect(devServerLaunch('npm run dev', 'windows-x64')).toEqual({ command: 'powershell', arguments: ['-Command', 'npm run dev'] })
  })
})

describe('run panel rows', () => {
  it('cleans usage: trims, drops empty, truncates counts and merges duplicates', () => {
    expect(cleanUsage([{ command: ' ls ', count: 2.7 }, { command: 'ls', count: 1, pinned: true }, { command: '  ' }, { command: 'x', count: NaN }, { command: 'y', count: -3 }]))
      .toEqual([{ command: 'ls', count: 3, pinned: true }, { command: 'x', count: 0, pinned: false }, { command: 'y', count: 0, pinned: false }])
  })

  it('puts pinned rows first, dev-like rows first in their group, and recent commands by count', () => {
    const detected = [
      { id: 'pkg:lint', label: 'lint', command: 'npm run lint', group: 'package.json (npm)', devLike: false, cwd: '' },
      { id: 'pkg:dev', label: 'dev', command: 'npm run dev', group: 'package.json (npm)', devLike: true, cwd: '' },
      { id: 'make:all', label: 'all', command: 'make all', group: 'Makefile', devLike: false, cwd: '' },
    ]
    const saved = [{ id: 'custom:htop', label: 'htop', command: 'htop', cwd: '', custom: true, pinned: false }]
    const usage = [{ command: 'make all', count: 4, pinned: true }, { command: 'ls', count: 2, pinned: false }, { command: 'git status', count: 9, pinned: false }]
    const groups = runRows(detected, saved, usage)
    expect(groups.map((g) => [g.group, g.rows.map((r) => r.command)])).toEqual([
      ['Pinned', ['make all']],
      ['package.json (npm)', ['npm run dev', 'npm run lint']],
      ['Custom', ['htop']],
      ['Recent', ['git status', 'ls']],
    ])
    expect(groups[0].rows[0]).toMatchObject({ recorded: true, count: 4 })
  })
})

describe('dev-server addresses', () => {
  it.each([
    [{ port: 5173, bound_host: '127.0.0.1', urls: [{ kind: 'localhost', url: 'http://localhost:5173' }, { kind: 'lan', url: 'http://192.168.1.5:5173' }] },
      [['Local', 'http://localhost:5173'], ['LAN', 'http://192.168.1.5:5173']], true],
    [{ port: 3000, bound_host: '0.0.0.0', urls: [{ kind: 'tailnet', url: 'http://100.64.0.2:3000' }] }, [['Tailnet', 'http://100.64.0.2:3000']], false],
    [{ port: 3000, bound_host: 'localhost', urls: [{ kind: 'localhost', url: 'http://localhost:3000' }] }, [['Local', 'http://localhost:3000']], false],
    [{ bound_host: '::', urls: [{ kind: 'other', url: 'http://x' }, { kind: 'lan', url: 'javascript:alert(1)' }] }, [], false],
    [undefined, [], false],
  ])('%o', (info, urls, localOnly) => {
    const r = devServerUrls(info)
    expect(r.urls.map((u) => [u.label, u.url])).toEqual(urls)
    expect(r.localOnly).toBe(localOnly)
  })
})
