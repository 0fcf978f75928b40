// The public-sites stand-in as the C++ and window tests use it: the site is
// chosen by the Host header, origins are filled in with the port the request
// came in on, ranges are honoured or ignored as scripted, odd headers and
// other encodings pass byte for byte, and every request is logged.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { once } from "node:events";
import http from "node:http";
import { createInterface } from "node:readline";
import { after, before, test } from "node:test";
import path from "node:path";
import { fileURLToPath } from "node:url";

const server = path.join(path.dirname(fileURLToPath(import.meta.url)), "..", "server.mjs");
let child;
let port;

before(async () => {
  child = spawn(process.execPath, [server, "--exit-with-stdin"], { stdio: ["pipe", "pipe", "inherit"] });
  const [line] = await once(createInterface({ input: child.stdout }), "line");
  const announced = JSON.parse(line);
  port = announced.port;
  assert.equal(announced.origin, `http://127.0.0.1:${port}`);
});

after(async () => {
  child.stdin.end();
  if (child.exitCode === null) await once(child, "exit");
});

// One GET to 127.0.0.1 with the given Host; headers as raw pairs, the body as bytes.
function get(host, pathname, headers = {}) {
  return new Promise((resolve, reject) => {
    const req = http.get({ host: "127.0.0.1", port, path: pathname, headers: { host, ...headers } }, (res) => {
      const chunks = [];
      res.on("data", (c) => chunks.push(c));
      res.on("end", () => resolve({ status: res.statusCode, raw: res.rawHeaders, headers: res.headers, body: Buffer.concat(chunks) }));
    });
    req.on("error", reject);
  });
}

test("answers by host, path and range", async () => {
  const cases = [
    // host, path, range, status, body bytes, a header that must be there
    ["files.test", "/range/honored", "bytes=0-524287", 206, 524288, ["content-range", "bytes 0-524287/1048576"]],
    ["files.test", "/range/ignored", "bytes=0-524287", 200, 2097152, ["content-type", "text/plain; charset=utf-8"]],
    ["bench.test", "/page/7", "bytes=0-524287", 206, 524288, ["content-range", "bytes 0-524287/524288"]],
    ["bench.test", "/feed/2", undefined, 200, 524288, ["content-type", "application/rss+xml"]],
    ["news.test", "/missing", undefined, 404, 18, ["content-type", "text/html; charset=utf-8"]],
    ["nowhere.test", "/", undefined, 404, 18, ["content-type", "text/html; charset=utf-8"]],
    ["files.test", "/docs/report.pdf", undefined, 200, undefined, ["content-type", "application/pdf"]],
    ["files.test", "/docs/manual.pdf", undefined, 200, undefined, ["content-type", "application/octet-stream"]],
    ["files.test", "/get?id=7", undefined, 200, undefined, ["content-disposition", 'attachment; filename="report.pdf"']],
    ["news.test", "/last-modified.html", undefined, 200, undefined, ["last-modified", "Tue, 05 Mar 2024 10:00:00 GMT"]],
  ];
  for (const [host, pathname, range, status, bytes, [name, value]] of cases) {
    const answer = await get(host, pathname, range ? { range } : {});
    const label = `${host}${pathname}`;
    assert.equal(answer.status, status, label);
    if (bytes !== undefined) assert.equal(answer.body.length, bytes, label);
    assert.equal(answer.headers[name], value, label);
  }
});

test("origins are filled in with the port the request came in on", async () => {
  const moved = await get(`news.test:${port}`, "/moved");
  assert.equal(moved.status, 301);
  assert.equal(moved.headers.location, `http://files.test:${port}/landing.html`);
  const page = (await get(`news.test:${port}`, "/")).body.toString("utf8");
  assert.ok(page.includes(`href="http://news.test:${port}/atom.xml"`));
  assert.ok(!page.includes("{{origin:"));
  const feed = (await get(`feeds.test:${port}`, "/big.xml")).body.toString("utf8");
  assert.equal(feed.split("<item>").length - 1, 120);
  assert.ok(feed.includes(`<link>http://feeds.test:${port}/items/120.html</link>`));
});

test("odd headers, repeated headers and other encodings pass byte for byte", async () => {
  const odd = await get("news.test", "/odd-type");
  assert.equal(Buffer.from(odd.headers["content-type"], "latin1").at(-1), 0xff);
  const repeated = await get("news.test", "/repeated-type");
  const types = repeated.raw.filter((_, i) => i % 2 === 0 && repeated.raw[i].toLowerCase() === "content-type").length;
  assert.equal(types, 2);
  const cases = [
    ["/koi8.html", "koi8-r", "text/html; charset=koi8-r"],
    ["/cp1251.html", "windows-1251", "text/html; charset=windows-1251"],
  ];
  for (const [pathname, encoding, type] of cases) {
    const answer = await get("cyr.test", pathname);
    assert.equal(answer.headers["content-type"], type);
    assert.ok(!answer.body.includes(Buffer.from("Обзор рынка")) && !answer.body.includes(Buffer.from("Отчёт")), pathname);
    const text = new TextDecoder(encoding).decode(answer.body);
    assert.ok(/Отчёт о погоде|Обзор рынка/.test(text), pathname);
  }
  const png = await get("files.test", "/images/logo.png");
  assert.equal(png.headers["content-type"], "image/png");
  assert.deepEqual([...png.body.subarray(0, 4)], [0x89, 0x50, 0x4e, 0x47]);
});

test("the log holds host, path and Range of each request, and resets", async () => {
  await get("news.test", "/__sites/reset");
  await get(`news.test:${port}`, "/article.html", { range: "bytes=0-524287" });
  await get("cyr.test", "/rss.xml");
  const log = JSON.parse((await get("news.test", "/__sites/log")).body.toString("utf8"));
  assert.deepEqual(
    log.map(({ host, path: p, range }) => [host, p, range]),
    [
      ["news.test", "/article.html", "bytes=0-524287"],
      ["cyr.test", "/rss.xml", null],
    ],
  );
  assert.ok(log.every((entry) => !Number.isNaN(Date.parse(entry.time))));
});

test("the fetch fixtures: a long article, a changing page, a PDF without length, a cut body", async () => {
  const article = await get("news.test", "/long-article.html");
  const text = article.body.toString("utf8");
  assert.ok([...text].length > 100_000);
  assert.ok(text.includes("Абзац 1500") && text.includes("🌦"));

  const first = (await get("news.test", "/changing.html")).body.toString("utf8");
  const second = (await get("news.test", "/changing.html")).body.toString("utf8");
  assert.notEqual(first, second);

  const pdf = await get("files.test", "/docs/full.pdf");
  assert.equal(pdf.body.length, 3 * 1024 * 1024);
  assert.equal(pdf.headers["content-length"], undefined);
  assert.ok(pdf.body.subarray(0, 5).equals(Buffer.from("%PDF-")));

  const cut = await new Promise((resolve) => {
    http.get({ host: "127.0.0.1", port, path: "/cut-short.html", headers: { host: "news.test" } }, (res) => {
      const chunks = [];
      res.on("data", (c) => chunks.push(c));
      res.on("error", () => resolve({ declared: Number(res.headers["content-length"]), got: Buffer.concat(chunks).length }));
      res.on("close", () => resolve({ declared: Number(res.headers["content-length"]), got: Buffer.concat(chunks).length }));
    });
  });
  assert.equal(cut.got, 40);
  assert.ok(cut.declared > 40);
});
