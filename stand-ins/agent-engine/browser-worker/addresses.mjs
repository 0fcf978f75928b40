// Which addresses the browser may reach: only public unicast ones, by the
// same ranges as the native public-HTTP guard (src/public_http/address_rules.cpp),
// so a page cannot steer the browser to this computer or its local network.
import net from 'node:net';

// [first octets, prefix length] of the IPv4 ranges that are not public.
const NON_PUBLIC_V4 = [
  [[0, 0, 0, 0], 8], // this network
  [[10, 0, 0, 0], 8], // private
  [[100, 64, 0, 0], 10], // shared address space (carrier NAT)
  [[127, 0, 0, 0], 8], // loopback
  [[169, 254, 0, 0], 16], // link-local
  [[172, 16, 0, 0], 12], // private
  [[192, 0, 0, 0], 24], // protocol assignments
  [[192, 0, 2, 0], 24], // documentation
  [[192, 88, 99, 0], 24], // 6to4 relay anycast
  [[192, 168, 0, 0], 16], // private
  [[198, 18, 0, 0], 15], // benchmarking
  [[198, 51, 100, 0], 24], // documentation
  [[203, 0, 113, 0], 24], // documentation
  [[224, 0, 0, 0], 3], // multicast, reserved, broadcast
].map(([octets, prefix]) => [v4Value(octets), prefix]);

function v4Value(octets) {
  return ((octets[0] << 24) | (octets[1] << 16) | (octets[2] << 8) | octets[3]) >>> 0;
}

function v4Octets(text) {
  return text.split('.').map(Number);
}

// The 16 bytes of an IPv6 address text (net.isIPv6 has accepted it),
// including a trailing dotted IPv4 part.
function v6Bytes(text) {
  let words = [];
  const parts = text.split('%')[0].split('::');
  const expand = (side) => {
    if (side === '') return [];
    const pieces = side.split(':');
    const out = [];
    for (const piece of pieces) {
      if (piece.includes('.')) {
        const [a, b, c, d] = v4Octets(piece);
        out.push((a << 8) | b, (c << 8) | d);
      } else {
        out.push(parseInt(piece, 16));
      }
    }
    return out;
  };
  const head = expand(parts[0]);
  const tail = parts.length > 1 ? expand(parts[1]) : [];
  words = [...head, ...new Array(8 - head.length - tail.length).fill(0), ...tail];
  return words.flatMap((word) => [word >> 8, word & 0xff]);
}

function isPublicV4(octets) {
  const value = v4Value(octets);
  return NON_PUBLIC_V4.every(([base, prefix]) => ((value & (~0 << (32 - prefix))) >>> 0) !== base);
}

// Whether `address` (an IPv4 or IPv6 literal without brackets) is a public
// unicast address; text that is no address is not public.
export function isPublicIp(address) {
  const family = net.isIP(address);
  if (family === 4) return isPublicV4(v4Octets(address));
  if (family !== 6) return false;
  const b = v6Bytes(address);
  const mapped = b.slice(0, 10).every((x) => x === 0) && b[10] === 0xff && b[11] === 0xff;
  if (mapped) return isPublicV4(b.slice(12));
  if ((b[0] & 0xe0) !== 0x20) return false; // outside 2000::/3
  if (b[0] === 0x20 && b[1] === 0x01 && (b[2] & 0xfe) === 0) return false; // 2001::/23
  if (b[0] === 0x20 && b[1] === 0x01 && b[2] === 0x0d && b[3] === 0xb8) return false; // 2001:db8::/32
  if (b[0] === 0x20 && b[1] === 0x02) return false; // 2002::/16 (6to4)
  if (b[0] === 0x3f && b[1] === 0xff && (b[2] & 0xf0) === 0) return false; // 3fff::/20
  return true;
}

export function isLoopbackIp(address) {
  const family = net.isIP(address);
  if (family === 4) return v4Octets(address)[0] === 127;
  return family === 6 && v6Bytes(address).every((x, i) => x === (i === 15 ? 1 : 0));
}
