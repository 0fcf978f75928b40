// Our encoding table and decoders against Node's TextDecoder (ICU inside):
// every label resolves to the encoding TextDecoder names, and random bytes
// decode to the same text. Node lacks x-user-defined and ISO-8859-16 (the
// unit tests cover them) and refuses the "replacement" labels.
//   node decode_oracle.mjs <decode_probe>
import { execFileSync } from 'node:child_process';
import assert from 'node:assert/strict';

const probe = process.argv[2];
const run = (args, input) => execFileSync(probe, args, { input, maxBuffer: 64 << 20 });

const notInNode = new Set(['x-user-defined', 'iso-8859-16']);
const labels = run(['labels']).toString('utf8').trim().split('\n').map((line) => line.split('\t'));
assert.ok(labels.length > 200, `only ${labels.length} labels`);
for (const [label, name] of labels) {
  if (notInNode.has(name)) continue;
  if (name === 'replacement') {
    assert.throws(() => new TextDecoder(label), RangeError, label);
    continue;
  }
  assert.equal(new TextDecoder(label).encoding, name, `label ${label}`);
}

// A deterministic generator, so that a failure repeats.
let state = 0x2545f491;
const next = () => {
  state ^= state << 13;
  state ^= state >>> 17;
  state ^= state << 5;
  return state >>> 0;
};

// Random bytes, leaning to the lead and trail byte ranges of the double-byte
// encodings so that most sequences are valid, with some ASCII and some
// noise.
function sample(size) {
  const bytes = new Uint8Array(size);
  for (let i = 0; i < size; ++i) {
    const r = next() % 10;
    bytes[i] = r < 2 ? 0x20 + (next() % 0x5f) : r < 9 ? 0x81 + (next() % 0x7e) : next() % 256;
  }
  return bytes;
}

// Node 20 decodes windows-1252 as ISO-8859-1 (its fast Latin-1 path), so
// bytes 0x80-0x9F come out as C1 controls; the standard maps most of them to
// punctuation. Where Node does that, its answer is corrected with the
// standard's table of those 32 bytes.
const windows1252High = [0x20ac, 0x81, 0x201a, 0x192, 0x201e, 0x2026, 0x2020, 0x2021, 0x2c6,
  0x2030, 0x160, 0x2039, 0x152, 0x8d, 0x17d, 0x8f, 0x90, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022,
  0x2013, 0x2014, 0x2dc, 0x2122, 0x161, 0x203a, 0x153, 0x9d, 0x17e, 0x178];
const nodeIsLatin1 = new TextDecoder('windows-1252').decode(new Uint8Array([0x80])) === '\x80';
function reference(encoding, bytes) {
  if (encoding === 'windows-1252' && nodeIsLatin1) {
    return Array.from(bytes, (b) =>
      String.fromCharCode(b >= 0x80 && b < 0xa0 ? windows1252High[b - 0x80] : b)).join('');
  }
  return new TextDecoder(encoding, { ignoreBOM: true }).decode(bytes);
}

const encodings = ['windows-1251', 'koi8-r', 'windows-1252', 'gb18030', 'shift_jis', 'euc-kr',
  'big5', 'utf-16le', 'utf-16be'];
let failures = 0;
for (const encoding of encodings) {
  for (let round = 0; round < 40; ++round) {
    const bytes = sample(1 + (next() % 2048));
    const ours = run(['decode', encoding], bytes).toString('utf8');
    const node = reference(encoding, bytes);
    if (ours !== node) {
      let at = 0;
      while (at < ours.length && ours[at] === node[at]) ++at;
      console.error(`${encoding}: differs at character ${at}: ours ` +
        `${JSON.stringify(ours.slice(at, at + 8))}, Node ${JSON.stringify(node.slice(at, at + 8))}`);
      ++failures;
      if (failures > 20) break;
    }
  }
}
assert.equal(failures, 0, 'some encodings decode differently from Node');
console.log(`${labels.length} labels and ${encodings.length} encodings agree with Node`);
