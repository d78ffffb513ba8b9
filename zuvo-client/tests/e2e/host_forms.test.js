// Every way of typing the daemon's host (a name, IPv4, a bare IPv6 address, one in brackets as
// copied from a URL), given to --host or saved in a profile, reaches the daemon at that address.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

const FORMS = [
  { typed: 'localhost', listen: '127.0.0.1' },
  { typed: '127.0.0.1', listen: '127.0.0.1' },
  { typed: '::1', listen: '::1' },
  { typed: '[::1]', listen: '::1' },
  { typed: '0:0:0:0:0:0:0:1', listen: '::1' },
];

const steps = (token) => [{ auth: { token } }, { expect: 'list_sessions' }, { send: { type: 'session_list', sessions: [] } }];

test('--host and a profile\'s host reach the daemon in each form', async () => {
  for (const { typed, listen } of FORMS) {
    const home = h.tempDir();
    let daemon = await h.startDaemon({ connections: [steps('t0k')] }, { host: listen });
    let run = await h.runZuvo(['--host', typed, '--port', String(daemon.port), '--token', 't0k', 'ls'], { home });
    assert.deepEqual([typed, run.status, run.stderr.includes('Error')], [typed, 0, false], run.stderr);
    assert.equal((await daemon.finish()).code, 0, typed);

    daemon = await h.startDaemon({ connections: [steps('from-profile')] }, { host: listen });
    run = await h.runZuvo(['profile', 'add', 'p', '--host', typed, '--port', String(daemon.port), '--token', 'from-profile'], { home });
    assert.equal(run.status, 0, run.stderr);
    run = await h.runZuvo(['--profile', 'p', 'ls'], { home });
    assert.deepEqual([typed, run.status], [typed, 0], run.stderr);
    assert.equal((await daemon.finish()).code, 0, typed);
  }
});
