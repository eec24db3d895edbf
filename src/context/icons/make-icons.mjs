#!/usr/bin/env node
// Draws the program's icon and writes, into --out-dir:
//   icon.ico              six 32-bit PNG images, 16 24 32 48 64 256 px (the executable's icon)
//   32x32.png             the 32 px image on its own
//   default_icon_png.cpp  the 32 px PNG as a byte array (the stand-in's default window icon)
// The artwork is drawn here from a few rounded shapes: a desktop tile with a bar on top
// and four icon folders below. Output is byte-for-byte the same on every run.
import { mkdirSync, writeFileSync, renameSync } from 'node:fs';
import { join } from 'node:path';
import { deflateSync } from 'node:zlib';

const outIndex = process.argv.indexOf('--out-dir');
if (outIndex < 0 || !process.argv[outIndex + 1]) {
  process.stderr.write('[make-icons] usage: make-icons.mjs --out-dir DIR\n');
  process.exit(1);
}
const outDir = process.argv[outIndex + 1];

// Signed distance from p to a rounded rectangle (negative inside).
function roundRect(px, py, cx, cy, hx, hy, r) {
  const qx = Math.abs(px - cx) - (hx - r);
  const qy = Math.abs(py - cy) - (hy - r);
  const ox = Math.max(qx, 0);
  const oy = Math.max(qy, 0);
  return Math.hypot(ox, oy) + Math.min(Math.max(qx, qy), 0) - r;
}

const lerp = (a, b, t) => a + (b - a) * t;

// Colour of one sample point in the unit square, as [r, g, b, a] with a in 0..1.
function sample(x, y) {
  let c = [0, 0, 0, 0];
  const over = (rgb, alpha) => {
    const a = alpha + c[3] * (1 - alpha);
    if (a === 0) return;
    c = [0, 1, 2].map((i) => (rgb[i] * alpha + c[i] * c[3] * (1 - alpha)) / a).concat(a);
  };
  if (roundRect(x, y, 0.5, 0.5, 0.46, 0.46, 0.2) <= 0) {
    const t = (y - 0.04) / 0.92;
    over([lerp(74, 30, t), lerp(96, 38, t), lerp(232, 128, t)], 1);
  }
  if (roundRect(x, y, 0.5, 0.26, 0.34, 0.08, 0.08) <= 0) over([236, 240, 255], 1);
  if (Math.hypot(x - 0.27, y - 0.26) <= 0.04) over([74, 96, 232], 1);
  for (const cx of [0.37, 0.63]) {
    for (const cy of [0.55, 0.77]) {
      if (roundRect(x, y, cx, cy, 0.1, 0.085, 0.03) <= 0) over([236, 240, 255], 0.9);
    }
  }
  return c;
}

// RGBA pixels of the icon at one size, each pixel the average of n x n samples.
function render(size) {
  const n = size >= 128 ? 3 : 6;
  const pixels = Buffer.alloc(size * size * 4);
  for (let py = 0; py < size; py++) {
    for (let px = 0; px < size; px++) {
      let r = 0, g = 0, b = 0, a = 0;
      for (let sy = 0; sy < n; sy++) {
        for (let sx = 0; sx < n; sx++) {
          const [sr, sg, sb, sa] = sample((px + (sx + 0.5) / n) / size, (py + (sy + 0.5) / n) / size);
          r += sr * sa; g += sg * sa; b += sb * sa; a += sa;
        }
      }
      const i = (py * size + px) * 4;
      if (a > 0) {
        pixels[i] = Math.round(r / a);
        pixels[i + 1] = Math.round(g / a);
        pixels[i + 2] = Math.round(b / a);
      }
      pixels[i + 3] = Math.round((a / (n * n)) * 255);
    }
  }
  return pixels;
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

function encodePng(size, rgba) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr[8] = 8;  // bits per channel
  ihdr[9] = 6;  // RGBA
  const rows = Buffer.alloc(size * (size * 4 + 1));
  for (let y = 0; y < size; y++) {
    rows[y * (size * 4 + 1)] = 0;  // no filter
    rgba.copy(rows, y * (size * 4 + 1) + 1, y * size * 4, (y + 1) * size * 4);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(rows, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// ICONDIR, one ICONDIRENTRY per image (a 256 px side is written as 0), then the PNGs.
function encodeIco(images) {
  const dir = Buffer.alloc(6 + 16 * images.length);
  dir.writeUInt16LE(0, 0);
  dir.writeUInt16LE(1, 2);  // icon
  dir.writeUInt16LE(images.length, 4);
  let offset = dir.length;
  images.forEach(({ size, png }, i) => {
    const e = 6 + 16 * i;
    dir[e] = size >= 256 ? 0 : size;
    dir[e + 1] = size >= 256 ? 0 : size;
    dir[e + 2] = 0;  // no palette
    dir[e + 3] = 0;
    dir.writeUInt16LE(1, e + 4);   // planes
    dir.writeUInt16LE(32, e + 6);  // bits per pixel
    dir.writeUInt32LE(png.length, e + 8);
    dir.writeUInt32LE(offset, e + 12);
    offset += png.length;
  });
  return Buffer.concat([dir, ...images.map((im) => im.png)]);
}

function writeAtomically(path, data) {
  writeFileSync(`${path}.tmp`, data);
  renameSync(`${path}.tmp`, path);
}

const images = [16, 24, 32, 48, 64, 256].map((size) => ({ size, png: encodePng(size, render(size)) }));
const png32 = images.find((im) => im.size === 32).png;

const bytes = [...png32].map((b) => `0x${b.toString(16).padStart(2, '0')}`);
const lines = [];
for (let i = 0; i < bytes.length; i += 16) lines.push(`    ${bytes.slice(i, i + 16).join(', ')},`);
const cpp = `// Generated by src/context/icons/make-icons.mjs. Do not edit.
#include <cstdint>
#include <span>

namespace kelvane::context::detail {

namespace {
constexpr std::uint8_t kPng[] = {
${lines.join('\n')}
};
}  // namespace

std::span<const std::uint8_t> default_icon_png() { return kPng; }

}  // namespace kelvane::context::detail
`;

mkdirSync(outDir, { recursive: true });
writeAtomically(join(outDir, 'icon.ico'), encodeIco(images));
writeAtomically(join(outDir, '32x32.png'), png32);
writeAtomically(join(outDir, 'default_icon_png.cpp'), cpp);
