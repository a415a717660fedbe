// Packs the page into Quarvel's interface package:
//   "QVUI" | inflated length (uint32 little-endian) | gzip body scrambled with the keystream.
// The plug-in reverses this (src/editor/InterfacePackage.cpp); both share the keystream seed.
//
//   node pack.mjs <document.html> <index.bin>
import { existsSync, readFileSync, writeFileSync, mkdirSync } from "node:fs";
import { dirname } from "node:path";
import { gzipSync } from "node:zlib";

export const keystreamSeed = 0x5157a3c1;

/** XORs every byte with the low byte of a 32-bit xorshift state advanced once per byte. */
export function scramble(bytes, seed = keystreamSeed) {
  let state = seed >>> 0;
  for (let i = 0; i < bytes.length; ++i) {
    state = (state ^ (state << 13)) >>> 0;
    state = (state ^ (state >>> 17)) >>> 0;
    state = (state ^ (state << 5)) >>> 0;
    bytes[i] ^= state & 0xff;
  }
  return bytes;
}

export function pack(document) {
  const body = scramble(new Uint8Array(gzipSync(document, { level: 9 })));
  const header = Buffer.alloc(8);
  header.write("QVUI", 0, "ascii");
  header.writeUInt32LE(document.length, 4);
  return Buffer.concat([header, body]);
}

if (process.argv[1] && import.meta.url === new URL(`file://${process.argv[1]}`).href) {
  const [input, output] = process.argv.slice(2);
  if (!input || !output) {
    console.error("usage: node pack.mjs <document.html> <index.bin>");
    process.exit(2);
  }
  if (!existsSync(input)) {
    console.error(`webui: the page was not built: ${input} is missing. Run "npm ci && npm run build" in webui/.`);
    process.exit(1);
  }
  const document = readFileSync(input);
  if (document.length === 0) {
    console.error(`webui: ${input} is empty; refusing to pack an empty page.`);
    process.exit(1);
  }
  mkdirSync(dirname(output), { recursive: true });
  writeFileSync(output, pack(document));
  console.log(`webui: packed ${input} (${document.length} bytes) into ${output}`);
}
