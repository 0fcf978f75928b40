// The filtering proxy the browser sends every request through (plain
// requests and CONNECT tunnels alike, loopback included). For each one it
// resolves the host name once, refuses with 403 unless every address is
// public (or the name is listed in the host map), and connects to the
// address it checked, so a second lookup cannot swap in a local address.
import dns from 'node:dns/promises';
import http from 'node:http';
import net from 'node:net';
import { isPublicIp } from './addresses.mjs';

// Where a request for `host` may go: { address } or { refusal }.
// `hosts`: the host map; `lookup(name)`: the name's addresses.
export async function admitHost(host, { hosts, lookup }) {
  const name = host.replace(/^\[(.*)\]$/, '$1').toLowerCase();
  if (net.isIP(name) !== 0) {
    return isPublicIp(name) ? { address: name } : { refusal: `${name} is not a public address` };
  }
  if (hosts.has(name)) return { address: hosts.get(name) };
  let addresses;
  try {
    addresses = await lookup(name);
  } catch {
    return { refusal: `${name} does not resolve` };
  }
  if (addresses.length === 0) return { refusal: `${name} does not resolve` };
  const local = addresses.find((address) => !isPublicIp(address));
  if (local !== undefined) return { refusal: `${name} resolves to ${local}, not a public address` };
  return { address: addresses[0] };
}

const systemLookup = async (name) => (await dns.lookup(name, { all: true, verbatim: true })).map((entry) => entry.address);

const HOP_HEADERS = ['proxy-connection', 'proxy-authorization', 'keep-alive', 'connection'];

function refuse(response, reason) {
  response.writeHead(403, { 'content-type': 'text/plain; charset=utf-8', connection: 'close' });
  response.end(`refused: ${reason}\n`);
}

// Starts the proxy on 127.0.0.1 at a free port; resolves to the server
// (its `port` set). `lookup` replaces the system resolver in tests.
export async function startProxy({ hosts, lookup = systemLookup }) {
  const rules = { hosts, lookup };
  const sockets = new Set();
  const server = http.createServer(async (request, response) => {
    let target;
    try {
      target = new URL(request.url);
    } catch {
      return refuse(response, 'not a proxy request');
    }
    if (target.protocol !== 'http:') return refuse(response, 'not an http address');
    const admitted = await admitHost(target.hostname, rules);
    if (admitted.refusal) return refuse(response, admitted.refusal);
    const headers = { ...request.headers };
    for (const name of HOP_HEADERS) delete headers[name];
    const upstream = http.request({
      host: admitted.address,
      port: target.port || 80,
      method: request.method,
      path: `${target.pathname}${target.search}`,
      headers,
      setHost: false,
    });
    upstream.on('response', (answer) => {
      response.writeHead(answer.statusCode, answer.statusMessage, answer.rawHeaders);
      answer.pipe(response);
    });
    upstream.on('error', () => {
      if (!response.headersSent) response.writeHead(502, { connection: 'close' });
      response.end();
    });
    request.pipe(upstream);
  });
  server.on('connect', async (request, client, head) => {
    client.on('error', () => {});
    const at = request.url.lastIndexOf(':');
    const host = at > 0 ? request.url.slice(0, at) : request.url;
    const port = Number(at > 0 ? request.url.slice(at + 1) : 443);
    const admitted = await admitHost(host, rules);
    if (admitted.refusal || !Number.isInteger(port) || port <= 0 || port > 65535) {
      client.end('HTTP/1.1 403 Forbidden\r\nConnection: close\r\nContent-Length: 0\r\n\r\n');
      return;
    }
    const upstream = net.connect({ host: admitted.address, port });
    upstream.on('error', () => client.end('HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n'));
    upstream.on('connect', () => {
      client.write('HTTP/1.1 200 Connection Established\r\n\r\n');
      if (head.length > 0) upstream.write(head);
      upstream.pipe(client);
      client.pipe(upstream);
    });
    client.on('close', () => upstream.destroy());
    upstream.on('close', () => client.destroy());
  });
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  server.port = server.address().port;
  // Ends the listener and every open connection and tunnel.
  server.stop = () => {
    for (const socket of sockets) socket.destroy();
    server.close();
  };
  return server;
}
