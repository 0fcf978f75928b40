// Public web addresses in research results. Every rule looks at the address
// as the WHATWG URL parser normalises it, so spellings a browser would read
// as a private host ("0177.0.0.1", "0x7f.1", "2130706433", "LOCALHOST.")
// are judged by the host they really name.

const MAX_LENGTH = 4_096;
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/;
const LOCAL_SUFFIXES = ["localhost", "local", "internal", "lan", "home", "home.arpa"];

// Ranges no public page lives in: [first address, prefix length].
const PRIVATE_V4: ReadonlyArray<readonly [string, number]> = [
  ["0.0.0.0", 8],
  ["10.0.0.0", 8],
  ["127.0.0.0", 8],
  ["224.0.0.0", 3],
  ["169.254.0.0", 16],
  ["172.16.0.0", 12],
  ["192.168.0.0", 16],
  ["192.0.0.0", 24],
  ["192.0.2.0", 24],
  ["192.88.99.0", 24],
  ["100.64.0.0", 10],
  ["198.18.0.0", 15],
  ["198.51.100.0", 24],
  ["203.0.113.0", 24],
];

const DOTTED_V4 = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/;

function v4Number(host: string): number | null {
  const parts = DOTTED_V4.exec(host);
  if (!parts) return null;
  const octets = parts.slice(1).map(Number);
  if (octets.some((octet) => octet > 255)) return null;
  return ((octets[0] * 256 + octets[1]) * 256 + octets[2]) * 256 + octets[3];
}

function privateV4(address: number): boolean {
  return PRIVATE_V4.some(([first, prefix]) => {
    const base = v4Number(first)!;
    const size = 2 ** (32 - prefix);
    return address >= base && address < base + size;
  });
}

// An IPv6 literal is public when its first group is four hex digits
// starting with 2 or 3 (the parser has already dropped leading zeros, so
// "::1", "0:…" and "fe80:…" never qualify), other than 2001, 2002 and 3fff.
function publicV6(literal: string): boolean {
  const first = literal.slice(1, -1).split(":")[0];
  return /^[23][0-9a-f]{3}$/.test(first) && !["2001", "2002", "3fff"].includes(first);
}

// A query key that may carry a credential, ignoring case.
export function credentialKey(key: string): boolean {
  const k = key.toLowerCase();
  if (["key", "auth", "sig"].includes(k)) return true;
  if (/token|secret|password|signature|credential|authorization/.test(k)) return true;
  return /api.?key/s.test(k);
}

function localName(host: string): boolean {
  return LOCAL_SUFFIXES.some((suffix) => host === suffix || host.endsWith(`.${suffix}`));
}

// The normalised public address (without its fragment), or null when the
// text is no public http or https address.
export function publicAddress(text: unknown): string | null {
  if (typeof text !== "string" || text.length > MAX_LENGTH || CONTROL.test(text)) return null;
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") return null;
  if (url.username !== "" || url.password !== "") return null;
  const host = url.hostname;
  if (host.startsWith("[")) {
    if (!publicV6(host)) return null;
  } else {
    // A trailing dot names the same host.
    const name = host.replace(/\.+$/, "");
    if (!name.includes(".") || localName(name)) return null;
    const v4 = v4Number(name);
    if (v4 !== null && privateV4(v4)) return null;
  }
  for (const key of url.searchParams.keys()) if (credentialKey(key)) return null;
  url.hash = "";
  return url.href;
}
