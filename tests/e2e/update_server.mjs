// A loopback stand-in for the update service: the manifest (VORLANE_UPDATE_MANIFEST_URL)
// and one package, signed with a throwaway Ed25519 key in minisign form that no build
// carries, so a hand-over must refuse it. The package is sent slowly enough for the
// download's progress to be seen.
import { createHash, generateKeyPairSync, randomBytes, sign } from 'node:crypto';
import { createServer } from 'node:http';

/** A minisign signature (prehashed, "ED") of `data` by a key made for this run only. */
function minisignSignature(data) {
  const { privateKey } = generateKeyPairSync('ed25519');
  const keyId = randomBytes(8);
  const digest = createHash('blake2b512').update(data).digest();
  const signature = sign(null, digest, privateKey);
  const trusted = `timestamp:${Math.floor(Date.now() / 1000)}\tfile:vorlane-update.tar.gz`;
  const global = sign(null, Buffer.concat([signature, Buffer.from(trusted)]), privateKey);
  return [
    'untrusted comment: signature from a throwaway test key',
    Buffer.concat([Buffer.from('ED'), keyId, signature]).toString('base64'),
    `trusted comment: ${trusted}`,
    global.toString('base64'),
    '',
  ].join('\n');
}

/**
 * `manifest(extra)` replaces what /version.json answers (null: 404); `extra` is merged over
 * the package's keys and its download address. /pkg.tar.gz sends `size` bytes in `steps`
 * pieces `stepMs` apart.
 */
export async function startUpdateServer({ size = 3 * 1024 * 1024, steps = 12, stepMs = 250 } = {}) {
  const data = randomBytes(size);
  const sha256 = createHash('sha256').update(data).digest('hex');
  const minisig = minisignSignature(data);
  let current = null;
  const asked = [];
  const server = createServer((req, res) => {
    asked.push(req.url);
    if (req.url === '/version.json') {
      if (current === null) return res.writeHead(404).end('not here');
      res.writeHead(200, { 'content-type': 'application/json' });
      return res.end(JSON.stringify(current));
    }
    if (req.url === '/pkg.tar.gz') {
      res.writeHead(200, { 'content-type': 'application/gzip', 'content-length': String(size) });
      const piece = Math.ceil(size / steps);
      let sent = 0;
      const next = () => {
        if (res.destroyed) return;
        res.write(data.subarray(sent, sent + piece));
        sent += piece;
        if (sent >= size) res.end();
        else setTimeout(next, stepMs);
      };
      return next();
    }
    return res.writeHead(404).end();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const url = `http://127.0.0.1:${server.address().port}`;
  return {
    manifestUrl: `${url}/version.json`,
    asked,
    manifest(extra) {
      current = extra === null ? null : { size, sha256, minisig, downloadUrl: `${url}/pkg.tar.gz`, ...extra };
    },
    close: () => new Promise((resolve) => {
      server.closeAllConnections?.();
      server.close(() => resolve());
    }),
  };
}
