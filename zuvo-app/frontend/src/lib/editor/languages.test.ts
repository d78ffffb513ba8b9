import { describe, expect, it } from 'vitest'
import { languageOf, lineBreakOf } from './languages'

describe('syntax mode by file name', () => {
  it.each([
    ['src/main.cpp', '', 'cpp'], ['include/zuvo/a.HPP', '', 'cpp'], ['x.h', '', 'cpp'], ['k.cu', '', 'cpp'],
    ['a.ts', '', 'typescript'], ['a.tsx', '', 'tsx'], ['b.mjs', '', 'javascript'], ['c.jsx', '', 'jsx'],
    ['tool.py', '', 'python'], ['lib.rs', '', 'rust'], ['main.go', '', 'go'], ['package.json', '', 'json'],
    ['ci.yml', '', 'yaml'], ['Cargo.toml', '', 'toml'], ['Cargo.lock', '', 'toml'], ['README.md', '', 'markdown'],
    ['run.sh', '', 'shell'], ['home/.bashrc', '', 'shell'], ['PKGBUILD', '', 'shell'], ['.clang-format', '', 'yaml'],
    ['index.html', '', 'html'], ['style.css', '', 'css'],
    // No extension: the interpreter of the first line decides.
    ['bin/deploy', '#!/bin/bash', 'shell'], ['bin/tool', '#!/usr/bin/env -S python3 -u', 'python'],
    ['bin/serve', '#!/usr/bin/env node', 'javascript'], ['bin/x', '#!/usr/bin/perl', null],
    // A known extension wins over the first line.
    ['notes.md', '#!/bin/sh', 'markdown'],
    // Plain text.
    ['Makefile', '', null], ['.gitignore', '', null], ['archive.tar.gz', '', null], ['x.py/readme', '', null], ['odd.', '', null],
  ])('%s (%s) → %s', (path, firstLine, lang) => {
    expect(languageOf(path, firstLine)).toBe(lang)
  })
})

describe('line break kept', () => {
  it.each([
    ['', '\n'], ['a\nb\n', '\n'], ['a\r\nb\r\n', '\r\n'], ['one line', '\n'],
    // Mixed: LF lines keep their "\r" as text, so nothing but the edit changes.
    ['a\r\nb\n', '\n'], ['a\r\nb\rc', '\n'],
  ])('%j → %j', (text, lineBreak) => {
    expect(lineBreakOf(text)).toBe(lineBreak)
  })
})
