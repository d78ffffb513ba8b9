// Test HTTP and HTTPS server on 127.0.0.1 for the update download tests.
// Usage: node server.js <file-root> <cert-dir>   (cert-dir holds server.pem and server.key)
// Prints {"http":PORT,"https":PORT} on one line once both listen; exits when stdin closes.
'use strict';
const http = require('http');
const https = require('https');
const fs = require('fs');
const path = require('path');

const [root, certDir] = process.argv.slice(2);
const ports = {};

// Writes `total` bytes of 'x' in chunks of `chunk`, respecting back-pressure.
function stream(res, total, chunk, done) {
  const block = Buffer.alloc(Math.min(chunk, total) || 1, 'x');
  let left = total;
  const pump = () => {
    while (left > 0) {
      const n = Math.min(left, block.length);
      left -= n;
      if (!res.write(n === block.length ? block : block.subarray(0, n))) {
        res.once('drain', pump);
        return;
      }
    }
    done();
  };
  pump();
}

function handle(scheme, req, res) {
  const u = new URL(req.url, 'http://127.0.0.1');
  const parts = u.pathname.split('/').filter((p) => p !== '');
  const num = (name, dflt) => Number(u.searchParams.get(name) ?? dflt);

  switch (parts[0]) {
    case 'files': {
      const file = path.join(root, path.basename(decodeURIComponent(parts.slice(1).join('/'))));
      fs.readFile(file, (err, data) => {
        if (err) {
          res.writeHead(404, { 'content-type': 'text/plain' });
          res.end('not found');
        } else {
          res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': data.length });
          res.end(data);
        }
      });
      return;
    }
    case 'status': {
      res.writeHead(Number(parts[1]), { 'content-type': 'text/plain' });
      res.end(u.searchParams.get('body') ?? '');
      return;
    }
    case 'redirect': {
      // /redirect/N/rest... answers with exactly N redirects before /rest...
      const n = Number(parts[1]);
      const rest = '/' + parts.slice(2).join('/');
      res.writeHead(302, { location: n > 1 ? `/redirect/${n - 1}${rest}` : rest });
      res.end();
      return;
    }
    case 'to-http': {
      res.writeHead(302, { location: `http://127.0.0.1:${ports.http}/` + parts.slice(1).join('/') });
      res.end();
      return;
    }
    case 'stream': {
      res.writeHead(200, { 'content-type': 'application/octet-stream' });
      stream(res, num('bytes', 0), num('chunk', 65536), () => res.end());
      return;
    }
    case 'drop': {
      // Promises twice the bytes it sends, then cuts the connection.
      const bytes = num('bytes', 1000);
      res.writeHead(200, { 'content-length': String(bytes * 2) });
      stream(res, bytes, 65536, () => setTimeout(() => req.socket.destroy(), 50));
      return;
    }
    case 'slow': {
      // Headers and a first chunk, then nothing more.
      res.writeHead(200, { 'content-type': 'application/octet-stream' });
      res.write('x');
      return;
    }
    case 'to-localhost': {
      // The same server under the other loopback name: another host to the client.
      res.writeHead(302, { location: `${scheme}://localhost:${ports[scheme]}/` + parts.slice(1).join('/') });
      res.end();
      return;
    }
    case 'auth-manifest': {
      // A manifest whose version tells whether the request carried an Authorization header.
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ version: req.headers.authorization ? 'with-token' : 'no-token', artifacts: [] }));
      return;
    }
    case 'clients': {
      // /clients/<kind>/<platform>: the file "<kind>-<platform>" of the root, for the bearer
      // token "tok" only. "Range: bytes=N-" is answered with 206 unless the platform ends in
      // "-whole"; a platform ending in "-cut" sends the first 1,000,000 bytes of the file
      // without that ending, promising all, then cuts the connection; a missing file answers
      // 404 with the path as the client sent it.
      if (req.headers.authorization !== 'Bearer tok') {
        res.writeHead(401, { 'content-type': 'text/plain' });
        res.end('no token');
        return;
      }
      const asked = path.basename(decodeURIComponent(parts[1] ?? '') + '-' + decodeURIComponent(parts[2] ?? ''));
      const cut = asked.endsWith('-cut');
      const name = cut ? asked.slice(0, -4) : asked;
      fs.readFile(path.join(root, name), (err, data) => {
        if (err) {
          res.writeHead(404, { 'content-type': 'text/plain' });
          res.end('no artifact at ' + u.pathname);
          return;
        }
        if (cut) {
          res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': data.length });
          res.write(data.subarray(0, 1000000), () => setTimeout(() => req.socket.destroy(), 50));
          return;
        }
        const range = /^bytes=(\d+)-$/.exec(req.headers.range ?? '');
        if (range && !name.endsWith('-whole') && Number(range[1]) <= data.length) {
          const from = Number(range[1]);
          res.writeHead(206, { 'content-range': `bytes ${from}-${data.length - 1}/${data.length}`,
            'content-length': data.length - from });
          res.end(data.subarray(from));
        } else {
          res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': data.length });
          res.end(data);
        }
      });
      return;
    }
    case 'echo-headers': {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify(req.headers));
      return;
    }
    default:
      res.writeHead(404, { 'content-type': 'text/plain' });
      res.end('not found');
  }
}

const plain = http.createServer((req, res) => handle('http', req, res));
const secure = https.createServer(
  {
    cert: fs.readFileSync(path.join(certDir, 'server.pem')),
    key: fs.readFileSync(path.join(certDir, 'server.key')),
  },
  (req, res) => handle('https', req, res),
);

let listening = 0;
const ready = () => {
  if (++listening === 2) process.stdout.write(JSON.stringify(ports) + '\n');
};
plain.listen(0, '127.0.0.1', () => {
  ports.http = plain.address().port;
  ready();
});
secure.listen(0, '127.0.0.1', () => {
  ports.https = secure.address().port;
  ready();
});

process.stdin.on('data', () => {});
process.stdin.on('end', () => process.exit(0));
process.stdin.on('error', () => process.exit(0));
