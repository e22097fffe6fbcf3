// Draws the application icons into public/icons. Run by hand after changing
// the artwork (node scripts/make-icons.mjs); the PNG files are kept in the
// repository so that a build needs no image tools.
import { deflateSync } from 'node:zlib';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const outDir = join(dirname(fileURLToPath(import.meta.url)), '..', 'public', 'icons');
const SIZES = [32, 64, 128];
const SUPERSAMPLE = 4;

// Artwork in unit coordinates: a rounded tile with a blue gradient and a
// white rising trend line ending in a dot.
const CORNER = 0.22;
const TREND = [
  [0.2, 0.68],
  [0.4, 0.5],
  [0.55, 0.6],
  [0.8, 0.32],
];
const STROKE = 0.085;
const DOT = 0.075;

function insideRoundedTile(x, y) {
  const cx = Math.min(Math.max(x, CORNER), 1 - CORNER);
  const cy = Math.min(Math.max(y, CORNER), 1 - CORNER);
  return (x - cx) ** 2 + (y - cy) ** 2 <= CORNER ** 2;
}

function distanceToSegment(px, py, [ax, ay], [bx, by]) {
  const dx = bx - ax;
  const dy = by - ay;
  const t = Math.max(0, Math.min(1, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)));
  return Math.hypot(px - (ax + t * dx), py - (ay + t * dy));
}

function onTrend(x, y) {
  for (let i = 1; i < TREND.length; i += 1) {
    if (distanceToSegment(x, y, TREND[i - 1], TREND[i]) <= STROKE / 2) return true;
  }
  const [ex, ey] = TREND[TREND.length - 1];
  return Math.hypot(x - ex, y - ey) <= DOT;
}

function sample(x, y) {
  if (!insideRoundedTile(x, y)) return [0, 0, 0, 0];
  if (onTrend(x, y)) return [255, 255, 255, 255];
  const t = (x + y) / 2; // top left light, bottom right deep
  return [Math.round(70 - 40 * t), Math.round(150 - 70 * t), Math.round(250 - 30 * t), 255];
}

function render(size) {
  const rgba = Buffer.alloc(size * size * 4);
  for (let py = 0; py < size; py += 1) {
    for (let px = 0; px < size; px += 1) {
      const sum = [0, 0, 0, 0];
      for (let sy = 0; sy < SUPERSAMPLE; sy += 1) {
        for (let sx = 0; sx < SUPERSAMPLE; sx += 1) {
          const [r, g, b, a] = sample((px + (sx + 0.5) / SUPERSAMPLE) / size, (py + (sy + 0.5) / SUPERSAMPLE) / size);
          sum[0] += r * a;
          sum[1] += g * a;
          sum[2] += b * a;
          sum[3] += a;
        }
      }
      const o = (py * size + px) * 4;
      const n = SUPERSAMPLE * SUPERSAMPLE;
      rgba[o + 3] = Math.round(sum[3] / n);
      for (let c = 0; c < 3; c += 1) rgba[o + c] = sum[3] === 0 ? 0 : Math.round(sum[c] / sum[3]);
    }
  }
  return rgba;
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(buffer) {
  let c = 0xffffffff;
  for (const byte of buffer) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

function encodePng(size, rgba) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header[8] = 8; // bit depth
  header[9] = 6; // RGBA
  const rows = Buffer.alloc(size * (size * 4 + 1));
  for (let y = 0; y < size; y += 1) {
    rows[y * (size * 4 + 1)] = 0; // no filter
    rgba.copy(rows, y * (size * 4 + 1) + 1, y * size * 4, (y + 1) * size * 4);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(rows, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

mkdirSync(outDir, { recursive: true });
for (const size of SIZES) {
  writeFileSync(join(outDir, `${size}x${size}.png`), encodePng(size, render(size)));
}
