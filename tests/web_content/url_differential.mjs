// Compares the program's reading of URLs with Node's WHATWG URL parser over
// generated inputs: search::public_url and source_link (every address
// accepted) must give Node's href (source_link without the fragment), or
// refuse where Node refuses or where the link rules refuse.
//
// usage: node url_differential.mjs <url_oracle program>
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { createInterface } from 'node:readline';

const oracle = process.argv[2];
if (!oracle) throw new Error('usage: url_differential.mjs <url_oracle>');

// A fixed seed keeps the inputs the same from run to run.
let seed = 0x2545f491;
function random() {
  seed ^= seed << 13;
  seed ^= seed >>> 17;
  seed ^= seed << 5;
  return (seed >>> 0) / 0x100000000;
}
const pick = (items) => items[Math.floor(random() * items.length)];

const hosts = [
  'example.com', 'EXAMPLE.Com', 'www.example.org', 'a.b.c.example', 'example.com.',
  'bücher.de', 'Bücher.DE', 'пример.рф', 'ПРИМЕР.РФ', 'faß.de', '例え.テスト', 'xn--bcher-kva.de',
  'münchen.de', 'ελληνικά.gr',
  '2130706433', '0x7f000001', '0177.0.0.1', '0x7f.1', '127.1', '1.2.3', '192.168.0x1.1',
  '0x7F.0.0.1', '8.8.8.8', '1.2.3.4.', '0.0.0.0', '4294967295', '4294967296', '256.1.1.1',
  '1.2.3.4.5', '08.1.1.1', '0x100.1.1.1', '1.0x10000', '0', '0x', '00',
  '%65xample.com', 'ex%2Eample.com', '%31%32%37.0.0.1', '%C3%BCber.de', '%zz.com', 'exa%20mple.com',
  '%E4%BE%8B.com', 'ex%00ample.com', '%2e', 'a..b.com', 'xn--53h.us',
  '\u2615.us', 'xn--a.com', 'XN--BCHER-KVA.de', 'xn--ls8h.la', 'a\u200db.com', '\u0627\u0644\u0639\u0631\u0628\u064a\u0629.example',
  'ﬁ.example', 'Ⅻ.example', '\uff45xample.com',
  '[::1]', '[2001:db8::1]', '[::ffff:1.2.3.4]', '[2001:DB8:0:0:0:0:0:1]', '[::1', 'ex ample.com',
];
const ports = ['', ':80', ':443', ':8080', ':0', ':65535', ':65536', ':', ':00080', ':8a'];
const schemes = ['http://', 'https://', 'HTTP://', 'HtTpS://', 'ftp://', 'http:', 'https:/',
  'http:\\\\', 'https:/\\', 'javascript:'];
const paths = ['', '/', '/a/b', '/a/../b', '/a/./b/', '\\a\\b', '/%7Euser', '/a%2fb', '/dir/',
  '/caf\u00e9', '/a b', '/a/%2e%2e/b', '/a/%2E/c'];
const queries = ['', '?', '?q=1', '?a=1&b=2', '?q=a b', '?q=%zz', '?q=\u00e9', '?x\\y'];
const fragments = ['', '#', '#top', '#a b', '#x#y'];
const noise = (text) => {
  // Tabs and line breaks anywhere are dropped; blanks at the ends trimmed.
  const at = Math.floor(random() * (text.length + 1));
  return text.slice(0, at) + pick(['\t', '\n', '\r', '\r\n']) + text.slice(at);
};

const absolute = new Set();
for (const host of hosts) {
  absolute.add(`http://${host}/`);
  absolute.add(`https://${host}${pick(ports)}${pick(paths)}`);
}
for (const port of ports) for (const scheme of ['http://', 'https://']) absolute.add(`${scheme}example.com${port}/p`);
for (const scheme of schemes) absolute.add(`${scheme}example.com/x`);
while (absolute.size < 450) {
  let url = pick(schemes) + pick(hosts) + pick(ports) + pick(paths) + pick(queries) + pick(fragments);
  if (random() < 0.2) url = noise(url);
  if (random() < 0.1) url = `  ${url} `;
  absolute.add(url);
}

const bases = [
  'https://example.com/dir/page.html?x=1#frag',
  'http://example.org:8080/a/b/c?q',
  'https://пример.рф/путь/',
];
const relatives = ['', 'g', './g', 'g/', '/g', '//g', '?y', 'g?y', '#s', 'g#s', 'g?y#s', ';x',
  'g;x?y#s', '.', './', '..', '../', '../g', '../..', '../../g', '../../../g', '/./g', '/../g',
  'g.', '.g', 'g..', '..g', './../g', './g/.', 'g/./h', 'g/../h', 'a/%2e%2e/b', 'a/%2E/b',
  '\\g', '\\\\other.example\\p', '/\\other.example/p', '//other.example', '//Other.Example:443/x',
  'http:g', 'https:g', 'https://other.example/x', 'ftp://other.example/', 'g h', 'ex\tam\nple',
  '//[::1]:8080/', '//2130706433/', '//0x7f.1/', '//bücher.de/', '?q=a b', '#', '  g  ',
  'mailto:a@example.com', 'javascript:void(0)', '//user:pw@other.example/', '//%65x.com/', 'a%2Fb/c',
  'a%2e/b', '.%2E/g', 'g//h', '///g', 'https:///g', 'http:/g', 'https:/g'];

const cases = [...absolute].map((input) => ({ input, base: null }));
for (const base of bases) for (const input of relatives) cases.push({ input, base });

// What the link rules refuse whatever the parser says.
const SECRET_PARTS = ['token', 'secret', 'password', 'signature', 'credential', 'authorization'];
const SECRET_NAMES = ['key', 'sig', 'auth', 'apikey', 'api_key', 'api-key'];
const MAX_BYTES = 4096;
const bytes = (text) => Buffer.byteLength(text, 'utf8');

// Node's href in the form the program's URL type can hold, which is RFC
// 3986 text: characters that RFC forbids but WHATWG leaves raw ("\\", "|",
// "^", a "%" without two hexadecimal digits, a second "#") percent-escaped,
// and an IPv4-mapped IPv6 host with its IPv4 part dotted. Both name the same
// resource.
const RFC_ALLOWED = /[A-Za-z0-9\-._~!$&'()*+,;=:@/?]/;
function escapeForRfc(text, alsoAllowed = '') {
  let out = '';
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === '%' && /^[0-9A-Fa-f]{2}$/.test(text.slice(i + 1, i + 3))) out += c;
    else if (RFC_ALLOWED.test(c) || alsoAllowed.includes(c)) out += c;
    else out += [...Buffer.from(c, 'utf8')].map((b) => `%${b.toString(16).toUpperCase().padStart(2, '0')}`).join('');
  }
  return out;
}
function dottedMappedHost(host) {
  const mapped = /^\[::ffff:([0-9a-f]{1,4}):([0-9a-f]{1,4})\]$/.exec(host);
  if (!mapped) return host;
  const [high, low] = [parseInt(mapped[1], 16), parseInt(mapped[2], 16)];
  return `[::ffff:${high >> 8}.${high & 255}.${low >> 8}.${low & 255}]`;
}
function rfcHref(url) {
  const origin = `${url.protocol}//${url.host}`;
  const rest = url.href.slice(origin.length);
  const hash = rest.indexOf('#');
  const beforeHash = hash < 0 ? rest : rest.slice(0, hash);
  const fragment = hash < 0 ? '' : `#${escapeForRfc(rest.slice(hash + 1))}`;
  const host = dottedMappedHost(url.hostname) + (url.port ? `:${url.port}` : '');
  return `${url.protocol}//${host}${escapeForRfc(beforeHash)}${fragment}`;
}

function webUrl(input, base) {
  let url;
  try {
    url = base === null ? new URL(input) : new URL(input, base);
  } catch {
    return null;
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return null;
  if (url.username !== '' || url.password !== '' || url.hostname === '') return null;
  return url;
}

function expectedPublicUrl(input) {
  if (bytes(input) > MAX_BYTES) return null;
  const url = webUrl(input, null);
  return url ? rfcHref(url) : null;
}

function expectedSourceLink(input, base) {
  const href = input.replace(/^\p{White_Space}+|\p{White_Space}+$/gu, '');
  if (href === '' || href.startsWith('#')) return null;
  const url = webUrl(href, base);
  if (!url) return null;
  const host = url.hostname.replace(/\.+$/, '');
  if (host === 'localhost' || host.endsWith('.localhost') || host.endsWith('.local')) return null;
  for (const name of new URLSearchParams(url.search).keys()) {
    const lower = name.replace(/[A-Z]/g, (c) => c.toLowerCase());
    if (SECRET_PARTS.some((part) => lower.includes(part)) || SECRET_NAMES.includes(lower)) return null;
  }
  url.hash = '';
  const link = rfcHref(url);
  return bytes(link) > MAX_BYTES ? null : link;
}

const child = spawn(oracle, [], { stdio: ['pipe', 'pipe', 'inherit'] });
const lines = createInterface({ input: child.stdout });
const answers = [];
lines.on('line', (line) => answers.push(JSON.parse(line)));
for (const c of cases) child.stdin.write(`${JSON.stringify(c)}\n`);
child.stdin.end();
const [code] = await once(child, 'close');
if (code !== 0) throw new Error(`the oracle program ended with ${code}`);
if (answers.length !== cases.length) {
  throw new Error(`${cases.length} inputs, ${answers.length} answers`);
}

// Where the program is stricter on purpose: it reads an http(s) authority
// only after exactly two slashes, so "http:x", "https:/x" and "http:///x"
// have no host (unless "http:x" is relative to an http page), where
// browsers skip the slashes and take "x" as the host.
function hostlessOnPurpose(c) {
  const text = c.input.replace(/[\t\n\r]/g, '').replace(/^[\0- ]+/, '');
  const absolute = /^(https?):([/\\]*)/i.exec(text);
  if (!absolute) return /^[/\\]{3,}/.test(text);
  const relativeToBase = c.base !== null && c.base.startsWith(`${absolute[1].toLowerCase()}:`)
    && absolute[2].length < 2;
  return absolute[2].length !== 2 && !relativeToBase;
}

const disagreements = [];
cases.forEach((c, i) => {
  const got = answers[i];
  const want = { source_link: expectedSourceLink(c.input, c.base) };
  if (c.base === null) want.public_url = expectedPublicUrl(c.input);
  for (const [name, value] of Object.entries(want)) {
    if (got[name] === null && hostlessOnPurpose(c)) continue;
    if (got[name] !== value) {
      disagreements.push(`${name}(${JSON.stringify(c.input)}${c.base ? `, base ${c.base}` : ''}): `
        + `program ${JSON.stringify(got[name])}, Node ${JSON.stringify(value)}`);
    }
  }
});
const accepted = answers.filter((a) => a.source_link !== null).length;
console.log(`${cases.length} inputs, ${accepted} accepted by source_link, ${disagreements.length} disagreements`);
if (disagreements.length > 0) {
  console.log(disagreements.join('\n'));
  process.exit(1);
}
