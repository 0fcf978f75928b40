// Serves web/dist on 127.0.0.1 the way the shell serves app://: the same
// path rules (the path, + ".html", + "/index.html", then "index.html") and
// the same content-security policy on pages; and BLANK_PATH, an empty page.
// Prints the port on its first line; ends on SIGTERM.
import { readFileSync } from "node:fs";
import http from "node:http";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const dist = path.resolve(process.argv[2] ?? path.join(here, "../dist"));
const csp = JSON.parse(readFileSync(path.join(here, "../../app-config/csp.json"), "utf8"));

const TYPES = {
  html: "text/html; charset=utf-8",
  js: "text/javascript; charset=utf-8",
  mjs: "text/javascript; charset=utf-8",
  css: "text/css; charset=utf-8",
  json: "application/json",
  png: "image/png",
  jpg: "image/jpeg",
  webm: "video/webm",
  svg: "image/svg+xml",
  ico: "image/x-icon",
  woff2: "font/woff2",
  txt: "text/plain; charset=utf-8",
};

function read(rel) {
  const full = path.resolve(dist, rel);
  if (full !== dist && !full.startsWith(dist + path.sep)) return null;
  try {
    return readFileSync(full);
  } catch {
    return null;
  }
}

function candidates(urlPath) {
  let p = urlPath.endsWith("/") ? urlPath.slice(0, -1) : urlPath;
  try {
    p = decodeURIComponent(p);
  } catch {
    // Kept as sent.
  }
  if (p.startsWith("/")) p = p.slice(1);
  if (p === "") p = "index.html";
  return [p, `${p}.html`, `${p}/index.html`, "index.html"];
}

// An empty page of the origin, which loads none of the app: the page tests
// open it to clear what the origin kept in the browser between two tests
// (BLANK_PATH in test/browser/page-lease.ts).
const BLANK_PATH = "/.test-blank";

const server = http.createServer((req, res) => {
  const url = new URL(req.url ?? "/", "http://127.0.0.1");
  if (url.pathname === BLANK_PATH) {
    res.writeHead(200, { "content-type": TYPES.html, "cache-control": "no-store", "content-security-policy": csp.default });
    res.end("<!doctype html><title>blank</title>");
    return;
  }
  for (const rel of candidates(url.pathname)) {
    const body = read(rel);
    if (!body) continue;
    const ext = path.extname(rel).slice(1);
    // Vite names what it puts in assets/ by a hash of its content, so a
    // page loaded again (each test loads the app anew) takes those from
    // the browser's cache, with the code already compiled, instead of
    // parsing megabytes of script again; pages always come fresh.
    const cache = rel.startsWith("assets/") ? "public, max-age=31536000, immutable" : "no-store";
    const headers = { "content-type": TYPES[ext] ?? "application/octet-stream", "cache-control": cache };
    if (ext === "html") headers["content-security-policy"] = csp.pages["/" + rel] ?? csp.default;
    res.writeHead(200, headers);
    res.end(body);
    return;
  }
  res.writeHead(404);
  res.end();
});

server.listen(0, "127.0.0.1", () => {
  process.stdout.write(`${server.address().port}\n`);
});
process.on("SIGTERM", () => server.close(() => process.exit(0)));
