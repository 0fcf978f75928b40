// The search-engines stand-in as the search tests rely on it: each engine's
// layout with links that lead back to the fixture's addresses, no-result
// pages, the faults set per engine, the request log, and a stalled answer.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import http from "node:http";
import path from "node:path";
import { once } from "node:events";
import { createInterface } from "node:readline";
import { after, before, beforeEach, test } from "node:test";
import { fileURLToPath } from "node:url";

const folder = path.join(path.dirname(fileURLToPath(import.meta.url)), "..");
const entries = JSON.parse(readFileSync(path.join(folder, "fixtures", "queries.json"), "utf8")).entries;
const fixture = (word) => entries.find((e) => e.words.includes(word));
let child;
let port;

before(async () => {
  child = spawn(process.execPath, [path.join(folder, "server.mjs"), "--exit-with-stdin", "--listen", "127.0.0.1:0"], {
    stdio: ["pipe", "pipe", "inherit"],
  });
  const [line] = await once(createInterface({ input: child.stdout }), "line");
  port = JSON.parse(line).port;
});

after(async () => {
  child.stdin.end();
  if (child.exitCode === null) await once(child, "exit");
});

// One request with a chosen Host header: {status, headers, body (Buffer)}.
function request(host, method, target, { body, headers = {} } = {}) {
  return new Promise((resolve, reject) => {
    const form = body === undefined ? {} : { "content-type": "application/x-www-form-urlencoded" };
    const req = http.request({ host: "127.0.0.1", port, method, path: target, headers: { host: `${host}:${port}`, ...form, ...headers } }, (res) => {
      const chunks = [];
      res.on("data", (c) => chunks.push(c));
      res.on("end", () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
      res.on("error", reject);
    });
    req.on("error", reject);
    req.end(body);
  });
}

const control = (pathname, value) => request("control.test", "POST", pathname, { body: JSON.stringify(value ?? {}) });
const setFaults = async (faults) => assert.equal((await control("/__engines", faults)).status, 200);
const engineLog = async () => JSON.parse((await request("control.test", "GET", "/__engines/log")).body.toString("utf8"));

beforeEach(async () => {
  assert.equal((await control("/__engines/reset")).status, 200);
});

// The address a result link stands for, read independently of the product:
// DuckDuckGo's uddg redirect, Bing's base64 tracker, or the link itself;
// null for an advertisement.
function linkTarget(rawHref) {
  const href = rawHref.replaceAll("&amp;", "&");
  if (href.includes("/y.js?") || href.includes("/aclk?")) return null;
  const params = (h) => new URLSearchParams(h.slice(h.indexOf("?") + 1));
  if (href.includes("/l/?")) return params(href).get("uddg");
  if (href.includes("/ck/a?")) return Buffer.from(params(href).get("u").slice(2), "base64url").toString("utf8");
  return href;
}

const textOf = (html) => html.replace(/<[^>]*>/g, "").replaceAll("&amp;", "&");
const hrefsOf = (html, pattern) => [...html.matchAll(pattern)].map((m) => m[1]);

test("each engine answers in its layout, its links leading to the fixture's addresses", async () => {
  const rust = fixture("rust").results;
  const cases = [
    { name: "DuckDuckGo HTML form", host: "html.duckduckgo.test", method: "POST", target: "/html/", body: "q=Rust+async&kl=wt-wt", anchors: /class="result__a" href="([^"]+)"/g, ads: 2 },
    { name: "DuckDuckGo HTML for a browser", host: "html.duckduckgo.test", method: "GET", target: "/html/?q=rust+async&kl=wt-wt", anchors: /class="result__a" href="([^"]+)"/g, ads: 2 },
    { name: "DuckDuckGo lite form", host: "lite.duckduckgo.test", method: "POST", target: "/lite/", body: "q=rust+async&kl=wt-wt&df=2024-01-01..2024-12-31", anchors: /href="([^"]+)" class="result-link"/g, ads: 2 },
    { name: "Bing web", host: "www.bing.test", method: "GET", target: "/search?q=rust+async&mkt=en-US&cc=US&setlang=en", anchors: /<h2><a href="([^"]+)"/g, ads: 1 },
    { name: "Google web", host: "www.google.test", method: "GET", target: "/search?q=rust+async&hl=en", anchors: /<a href="([^"]+)" jsname/g, ads: 1 },
  ];
  for (const c of cases) {
    const answer = await request(c.host, c.method, c.target, { body: c.body });
    assert.equal(answer.status, 200, c.name);
    assert.equal(answer.headers["content-type"], "text/html; charset=utf-8", c.name);
    const html = answer.body.toString("utf8");
    const targets = hrefsOf(html, c.anchors).map(linkTarget);
    assert.deepEqual(targets.filter((t) => t !== null), rust.map((r) => r.url), c.name);
    for (const r of rust) assert.ok(textOf(html).includes(r.title) && textOf(html).includes(r.snippet), `${c.name}: ${r.title}`);
    const adCount = (html.match(/\/y\.js\?|\/aclk\?/g) ?? []).length;
    assert.ok(adCount >= c.ads, `${c.name}: advertisements`);
  }
  // Bing's three link forms: absolute tracker, site-relative tracker, direct.
  const bing = (await request("www.bing.test", "GET", "/search?q=rust+async")).body.toString("utf8");
  const forms = hrefsOf(bing, /<h2><a href="([^"]+)" h=/g).map((h) => (h.startsWith("https://www.bing.com/ck/a?") ? "absolute" : h.startsWith("/ck/a?") ? "relative" : "direct"));
  assert.deepEqual(forms, ["absolute", "relative", "direct", "absolute"]);
  // The lite layout puts the snippet in the row after the link's row.
  const lite = (await request("lite.duckduckgo.test", "POST", "/lite/", { body: "q=rust+async" })).body.toString("utf8");
  assert.match(lite, /class="result-link">Tokio[^<]*<\/a><\/td><\/tr>\n<tr><td>[^<]*<\/td><td class="result-snippet">Tokio is/);
});

test("Bing Images tiles carry the picture's JSON and, after it, the size label", async () => {
  const answer = await request("www.bing.test", "GET", "/images/search?q=mountain+lake+1920x1080&qft=%2Bfilterui%3Aimagesize-custom_1920_1080&form=IRFLTR&mkt=en-US");
  assert.equal(answer.status, 200);
  const tiles = answer.body.toString("utf8").split("</li>").slice(0, -1);
  const read = tiles.map((tile) => {
    const m = JSON.parse(tile.match(/class="iusc"[^>]* m="([^"]*)"/)[1].replaceAll("&quot;", '"').replaceAll("&amp;", "&"));
    const afterM = tile.slice(tile.indexOf(' m="'));
    return { page: m.purl, image: m.murl, thumbnail: m.turl, title: m.t, size: afterM.match(/aria-label="(\d+ [×x] \d+)"/)[1] };
  });
  assert.deepEqual(read, fixture("mountain").images.map(({ page, image, thumbnail, title, size }) => ({ page, image, thumbnail, title, size })));
});

test("a query no fixture answers gets each engine's no-result page, and other requests are refused", async () => {
  const cases = [
    { host: "html.duckduckgo.test", method: "POST", target: "/html/", body: "q=zzqx+nothing", status: 200, has: "result--no-result", lacks: "uddg=" },
    { host: "lite.duckduckgo.test", method: "POST", target: "/lite/", body: "q=zzqx+nothing", status: 200, has: "no-results", lacks: "uddg=" },
    { host: "www.bing.test", method: "GET", target: "/search?q=zzqx", status: 200, has: 'class="b_no"', lacks: "b_algo" },
    { host: "www.bing.test", method: "GET", target: "/images/search?q=zzqx+10x10", status: 200, has: 'class="no_results"', lacks: "iusc" },
    { host: "www.google.test", method: "GET", target: "/search?q=zzqx", status: 200, has: "did not match any documents", lacks: 'class="g"' },
    { host: "www.bing.test", method: "POST", target: "/search", body: "q=rust+async", status: 405, has: "", lacks: "b_algo" },
    { host: "www.google.test", method: "GET", target: "/images/search?q=rust", status: 404, has: "Not Found", lacks: 'class="g"' },
    { host: "unknown.test", method: "GET", target: "/search?q=rust+async", status: 404, has: "Not Found", lacks: "result" },
  ];
  for (const c of cases) {
    const answer = await request(c.host, c.method, c.target, { body: c.body });
    const html = answer.body.toString("utf8");
    assert.equal(answer.status, c.status, `${c.host}${c.target}`);
    assert.ok(html.includes(c.has) && !html.includes(c.lacks), `${c.host}${c.target}: ${html}`);
  }
  assert.deepEqual((await engineLog()).map((e) => e.engine), ["duckduckgo", "duckduckgo-lite", "bing", "bing-images", "google"]);
});

test("faults set per engine shape that engine's answers only", async () => {
  const retryDate = "Wed, 21 Oct 2026 07:28:00 GMT";
  const ddg = { host: "html.duckduckgo.test", method: "POST", target: "/html/", body: "q=rust+async&kl=wt-wt" };
  const cases = [
    { name: "503 with seconds", engine: "duckduckgo", fault: { status: 503, retryAfter: 5 }, ask: ddg,
      check: (a) => a.status === 503 && a.headers["retry-after"] === "5" },
    { name: "429 with a date", engine: "bing", fault: { status: 429, retryAfter: retryDate }, ask: { host: "www.bing.test", method: "GET", target: "/search?q=rust+async" },
      check: (a) => a.status === 429 && a.headers["retry-after"] === retryDate },
    { name: "engine's own marker on a 200", engine: "duckduckgo", fault: { marker: true }, ask: ddg,
      check: (a, html) => a.status === 200 && html.includes("anomaly-modal") && !html.includes("uddg=") },
    { name: "a named marker", engine: "bing", fault: { marker: "/cdn-cgi/challenge-platform/" }, ask: { host: "www.bing.test", method: "GET", target: "/search?q=rust+async" },
      check: (a, html) => a.status === 200 && html.includes("/cdn-cgi/challenge-platform/") && !html.includes("b_algo") },
    { name: "advertisements only", engine: "duckduckgo", fault: { adOnly: true }, ask: ddg,
      check: (a, html) => html.includes("/y.js?") && !/uddg=|no-results|result--no-result|No more results/.test(html) },
    { name: "no more results", engine: "duckduckgo-lite", fault: { noMoreResults: true }, ask: { ...ddg, host: "lite.duckduckgo.test", target: "/lite/" },
      check: (a, html) => html.includes("No more results") && !/uddg=|y\.js|no-results/.test(html) },
    { name: "windows-1251 by header", engine: "duckduckgo", fault: { charset: "windows-1251" }, ask: { ...ddg, body: "q=%D0%BF%D0%BE%D0%B3%D0%BE%D0%B4%D0%B0+%D0%BC%D0%BE%D1%81%D0%BA%D0%B2%D0%B0&kl=ru-ru" },
      check: (a) => a.headers["content-type"] === "text/html; charset=windows-1251" &&
        new TextDecoder("windows-1251").decode(a.body).includes("Погода в Москве на неделю") && !a.body.includes(Buffer.from("Погода", "utf8")) },
    { name: "5 MiB + 1", engine: "bing", fault: { bytes: 5 * 1024 * 1024 + 1 }, ask: { host: "www.bing.test", method: "GET", target: "/search?q=rust+async" },
      check: (a, html) => a.body.length === 5242881 && a.headers["content-length"] === "5242881" && html.includes("b_algo") },
    { name: "POST empty", engine: "duckduckgo", fault: { postEmpty: true }, ask: ddg,
      check: (a, html) => html.includes("result--no-result") && !html.includes("uddg=") },
    { name: "GET with results", engine: "duckduckgo", fault: { postEmpty: true }, ask: { ...ddg, method: "GET", target: "/html/?q=rust+async", body: undefined },
      check: (a, html) => html.includes("uddg=") },
  ];
  for (const c of cases) {
    await setFaults({ [c.engine]: c.fault });
    const answer = await request(c.ask.host, c.ask.method, c.ask.target, { body: c.ask.body });
    assert.ok(c.check(answer, answer.body.toString("utf8")), c.name);
    // Another engine answers as usual meanwhile.
    const other = c.engine === "google" ? "www.bing.test" : "www.google.test";
    const plain = await request(other, "GET", "/search?q=rust+async");
    assert.ok(plain.status === 200 && plain.body.includes("tokio.rs"), `${c.name}: other engine`);
  }
  await setFaults({});
  assert.equal((await request(ddg.host, ddg.method, ddg.target, { body: ddg.body })).status, 200);
});

test("the fault table refuses what it cannot apply and keeps the previous one", async () => {
  await setFaults({ bing: { status: 503 } });
  for (const bad of [{ yahoo: { status: 503 } }, { bing: 503 }, [1]]) {
    assert.equal((await control("/__engines", bad)).status, 400, JSON.stringify(bad));
  }
  assert.equal((await request("www.bing.test", "GET", "/search?q=rust")).status, 503);
});

test("the log records engine, method, form or query and Accept-Language in arrival order", async () => {
  await request("html.duckduckgo.test", "POST", "/html/", { body: "q=%D0%BF%D0%BE%D0%B3%D0%BE%D0%B4%D0%B0&kl=ru-ru", headers: { "accept-language": "ru-RU,ru;q=0.9,en;q=0.7" } });
  await request("www.bing.test", "GET", "/search?q=rust+async&mkt=en-US", { headers: { "accept-language": "en-US,en;q=0.9" } });
  await request("html.duckduckgo.test", "GET", "/html/?q=a+b&kl=wt-wt");
  const log = await engineLog();
  assert.deepEqual(
    log.map(({ engine, method, path: p, query, form, params, acceptLanguage }) => ({ engine, method, path: p, query, form, params, acceptLanguage })),
    [
      { engine: "duckduckgo", method: "POST", path: "/html/", query: "", form: "q=%D0%BF%D0%BE%D0%B3%D0%BE%D0%B4%D0%B0&kl=ru-ru", params: { q: "погода", kl: "ru-ru" }, acceptLanguage: "ru-RU,ru;q=0.9,en;q=0.7" },
      { engine: "bing", method: "GET", path: "/search", query: "q=rust+async&mkt=en-US", form: null, params: { q: "rust async", mkt: "en-US" }, acceptLanguage: "en-US,en;q=0.9" },
      { engine: "duckduckgo", method: "GET", path: "/html/", query: "q=a+b&kl=wt-wt", form: null, params: { q: "a b", kl: "wt-wt" }, acceptLanguage: null },
    ],
  );
  assert.ok(log.every((e, i) => !Number.isNaN(Date.parse(e.time)) && (i === 0 || e.arrivalMs >= log[i - 1].arrivalMs)));
  await control("/__engines/reset");
  assert.deepEqual(await engineLog(), []);
});

test("a stalled answer sends its head and holds back the rest of the body", async () => {
  await setFaults({ google: { stall: true, stallMs: 600000 } });
  const { res, req } = await new Promise((resolve, reject) => {
    const req = http.get({ host: "127.0.0.1", port, path: "/search?q=rust+async", headers: { host: "www.google.test" } }, (res) => resolve({ res, req }));
    req.on("error", reject);
  });
  assert.equal(res.statusCode, 200);
  const [first] = await once(res, "data");
  assert.ok(first.length > 0 && first.length < Number(res.headers["content-length"]));
  res.on("error", () => {});
  req.destroy();
});

test("addresses that lead to the public-sites stand-in carry its port, 80 when none is given", async () => {
  const answer = await request("html.duckduckgo.test", "POST", "/html/", { body: "q=annual+report" });
  const targets = hrefsOf(answer.body.toString("utf8"), /class="result__a" href="([^"]+)"/g).map(linkTarget).filter((t) => t !== null);
  assert.deepEqual(targets, fixture("annual").results.map((r) => r.url.replace("{{sites-port}}", "80")));
  assert.ok(targets.every((t) => t.startsWith("http://files.test:80/")));
});
