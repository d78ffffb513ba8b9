import { describe, expect, it } from 'vitest'
import { adoptableNodes, adoptPrefill, hostOf, nodeName, sourceBadge } from './discovery'

describe('found daemons', () => {
  it.each([
    ['10.0.0.5:9178', '10.0.0.5'], ['[fe80::1]:9178', 'fe80::1'], ['fe80::1', 'fe80::1'], ['Node.Local', 'node.local'],
  ])('the host of %s is %s', (address, host) => expect(hostOf(address)).toBe(host))

  it('names and badges a node by what it has', () => {
    expect(nodeName({ address: '1.2.3.4:9178', hostname: 'box' })).toBe('box')
    expect(nodeName({ address: '1.2.3.4:9178', display_name: ' lab ', hostname: 'box' })).toBe('lab')
    expect(nodeName({ address: '1.2.3.4:9178' })).toBe('Node at 1.2.3.4:9178')
    expect(sourceBadge({ source: 'tailscale+lan' })).toEqual({ label: 'Tailscale+LAN', tone: 'purple' })
    expect(sourceBadge({ source: 'localhost' })).toEqual({ label: 'Local', tone: 'indigo' })
  })

  it('offers for adoption only daemons that are not members, by host and by name', () => {
    const status = {
      display_name: 'home', advertise_address: '10.0.0.1:9178',
      peers: [
        { display_name: 'web', address: '10.0.0.2:9178', connected: true },
        { display_name: 'db', peer_address: '[fd00::3]:9178', connected: true },
        { display_name: 'gone', address: '10.0.0.9:9178', connected: false },
      ],
    }
    const nodes = [
      { address: '10.0.0.1:9000', display_name: 'x' }, // this node's advertised host
      { address: '10.0.0.2:9300' }, // a peer's host on another port
      { address: '[FD00::3]:9178' }, // a peer address, other case
      { address: '10.0.0.7:9178', display_name: 'web' }, // a peer's name
      { address: '10.0.0.8:9178', display_name: 'home' }, // this node's name
      { address: '10.0.0.9:9178', display_name: 'gone' }, // a disconnected peer is offered
      { address: '10.0.0.10:9178' },
    ]
    expect(adoptableNodes(nodes, status).map((n) => n.address)).toEqual(['10.0.0.9:9178', '10.0.0.10:9178'])
    expect(adoptableNodes(nodes, null)).toHaveLength(nodes.length)
  })

  it('prefills the adopt dialog with host, port (9178 without one) and name', () => {
    expect(adoptPrefill({ address: '10.0.0.10:9300', hostname: 'box' })).toEqual({ remoteIp: '10.0.0.10', remotePort: '9300', displayName: 'box' })
    expect(adoptPrefill({ address: 'box.lan', display_name: 'box' })).toEqual({ remoteIp: 'box.lan', remotePort: '9178', displayName: 'box' })
    expect(adoptPrefill({ address: '[fd00::4]:9200' })).toEqual({ remoteIp: 'fd00::4', remotePort: '9200', displayName: '' })
  })
})
