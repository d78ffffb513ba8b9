import { describe, expect, it } from 'vitest'
import { isAbsoluteDir, sshHostError } from './validate'

describe('form checks', () => {
  it('takes a working directory only as a full path', () => {
    const cases: Array<[string, boolean]> = [
      ['/srv/app', true], [' /srv/app ', true], ['/', true], ['~', true], ['~/src', true], ['C:\\work', true], ['d:/w', true], ['\\\\server\\share', true],
      ['srv/app', false], ['./app', false], ['../app', false], ['~user', false], ['app', false], ['', false], ['C:', false], ['C:work', false],
    ]
    for (const [path, ok] of cases) expect(isAbsoluteDir(path), path).toBe(ok)
  })

  it('takes an SSH host as one word that ssh cannot read as an option', () => {
    const cases: Array<[string, string | null]> = [
      ['build.lan', null], [' build.lan ', null], ['10.0.0.7', null], ['[fe80::1]', null], ['user-box', null],
      ['build lan', 'The host is one name or address, without spaces.'], ['a\tb', 'The host is one name or address, without spaces.'],
      ['a\u0000b', 'The host is one name or address, without spaces.'], ['-oProxyCommand=x', 'The host cannot start with "-".'], ['  ', 'Enter the host.'],
    ]
    for (const [host, error] of cases) expect(sshHostError(host), JSON.stringify(host)).toBe(error)
  })
})
