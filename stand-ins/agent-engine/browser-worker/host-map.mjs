// The host map of ZENDRIK_WEB_HOSTS_FILE, read by the same rules as the
// native guard (src/public_http/host_map.cpp): "<name> <address>" lines,
// blanks and "#" comments skipped; every name under ".test" and listed once,
// every address loopback. The first line that breaks a rule sets the whole
// file aside. A listed name resolves only to its own address.
import fs from 'node:fs';
import { isLoopbackIp } from './addresses.mjs';

export const HOSTS_FILE_SETTING = 'ZENDRIK_WEB_HOSTS_FILE';

// Dot-separated labels of ASCII letters, digits and "-", the last "test".
function isTestName(name) {
  return name.endsWith('.test') && name.split('.').every((label) => /^[a-z0-9-]+$/.test(label));
}

// Map of lower-case name → address, or throws an Error naming the line.
export function parseHostMap(text) {
  const map = new Map();
  text.split('\n').forEach((raw, index) => {
    const number = index + 1;
    const fields = raw.split('#')[0].split(/[ \t\r]+/).filter((field) => field !== '');
    if (fields.length === 0) return;
    if (fields.length !== 2) throw new Error(`line ${number}: expected "<name> <address>"`);
    const name = fields[0].replace(/[A-Z]/g, (c) => c.toLowerCase());
    if (!isTestName(name)) throw new Error(`line ${number}: ${name} is not a name under .test`);
    if (!isLoopbackIp(fields[1])) {
      throw new Error(`line ${number}: ${fields[1]} is not a loopback address`);
    }
    if (map.has(name)) throw new Error(`line ${number}: ${name} is listed twice`);
    map.set(name, fields[1]);
  });
  return map;
}

// The map of the file at `file`; a file that cannot be read or breaks a
// rule is ignored whole (an empty map) with one line on stderr.
export function loadHostMap(file) {
  try {
    return parseHostMap(fs.readFileSync(file, 'utf8'));
  } catch (error) {
    const reason = error.code ? 'the file cannot be read' : error.message;
    process.stderr.write(`zendrik: ${HOSTS_FILE_SETTING} ${file} is ignored: ${reason}\n`);
    return new Map();
  }
}

// The map the setting names, empty when it is unset.
export function webHosts(env = process.env) {
  const file = env[HOSTS_FILE_SETTING];
  return file ? loadHostMap(file) : new Map();
}
