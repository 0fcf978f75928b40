// The lifetime conventions of the Node stand-ins: where to listen
// (--listen ADDRESS:PORT, else 127.0.0.1 and a free port), the one first
// line naming the origin, and ending on SIGTERM/SIGINT or, with
// --exit-with-stdin, when standard input closes (so a test that dies
// never leaves its stand-in behind).

// [address, port] from --listen ADDRESS:PORT; 127.0.0.1 and port 0 without it.
export function listenAddress(argv = process.argv) {
  const i = argv.indexOf('--listen');
  const given = i > 0 ? argv[i + 1] : undefined;
  if (!given) return ['127.0.0.1', 0];
  const at = given.lastIndexOf(':');
  return [given.slice(0, at) || '127.0.0.1', Number(given.slice(at + 1))];
}

// Listens where --listen says and prints {"origin":"http://ADDRESS:PORT","port":PORT}
// as the first line of standard output.
export function listenAndAnnounce(server, argv = process.argv) {
  const [host, port] = listenAddress(argv);
  server.listen(port, host, () => {
    const bound = server.address().port;
    process.stdout.write(JSON.stringify({ origin: `http://${host}:${bound}`, port: bound }) + '\n');
  });
}

// Calls `stop` on SIGTERM and SIGINT, and when standard input ends if
// --exit-with-stdin was given.
export function stopOnSignalsAndStdin(stop, argv = process.argv) {
  for (const signal of ['SIGTERM', 'SIGINT']) process.on(signal, stop);
  if (argv.includes('--exit-with-stdin')) {
    process.stdin.on('end', stop);
    process.stdin.on('error', stop);
    process.stdin.resume();
  }
}

// The whole request body as UTF-8 text.
export function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

export function sendJson(res, status, value) {
  const text = JSON.stringify(value);
  res.writeHead(status, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(text) });
  res.end(text);
}
