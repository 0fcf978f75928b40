// The chat list with 2,000 chats in 50 projects, in the built interface
// (web/dist, plain browser: the chats live in local storage) against a bare
// React 19 page built with the same Vite config that renders the same 2,000
// titles from the same JSON; both measured in this run, alternated, one
// fresh context per load:
//   open    navigation → the panel interactive (search field and rows
//           present, seen on an animation frame); target p50 ≤ 1.5 × bare;
//   search  one keystroke in the search field → the filtered list painted
//           (the count shown, seen on the next animation frame); target
//           p50 ≤ 2 × bare and ≤ 50 ms;
//   search over 5,000 chats: the same keystroke with 5,000 chats in the
//           same 50 projects (both pages loaded with them); target p99
//           ≤ 50 ms.
//
//   node bench/chat_list.mjs [--runs N]
import { existsSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { launch, serve, webDir } from "./interface_support.mjs";
import { latency, target } from "./support/figures.mjs";

const option = (name) => (process.argv.includes(name) ? process.argv[process.argv.indexOf(name) + 1] : undefined);
const runs = Number(option("--runs")) || 15;
const dist = path.join(webDir, "dist");
const ACCOUNT = "u-bench";
const now = Date.now();

const projects = Array.from({ length: 50 }, (_, i) => ({ id: `project-${now}-p${String(i).padStart(5, "0")}`, name: `Проект ${i}`, createdAt: now, path: null, pinned: false }));
const QUERY = "7";

// `count` chats, every other one in one of the 50 projects; the two pages'
// targets, with the search count they must show.
function fixture(count) {
  const sessions = Array.from({ length: count }, (_, i) => ({
    id: `chat-${now - i}-c${String(i).padStart(5, "0")}`,
    title: `Чат номер ${i} про ${["сборку", "отчёт", "релиз", "дизайн"][i % 4]}`,
    createdAt: now - i * 3_600_000,
    updatedAt: now - i * 3_600_000,
    projectId: i % 2 === 0 ? projects[i % 50].id : null,
    projectName: i % 2 === 0 ? projects[i % 50].name : null,
  }));
  const seed = {
    state: { step: "workspace", mode: "normal", user: { id: ACCOUNT, email: "bench@example.test" }, authSession: null },
    sessions: JSON.stringify({ activeChatId: null, sessions }),
    projects: JSON.stringify(projects),
    // Every chat counts as having messages, so none is dropped as empty.
    messages: sessions.map((s) => s.id),
  };
  const text = `Найдено: ${sessions.filter((s) => s.title.toLowerCase().includes(QUERY)).length}`;
  return {
    product: { seed, ready: ".chat-panel__search", row: ".chat-row", search: ".chat-panel__search", result: '[data-section="search"] h3', text },
    bare: { seed, ready: "#search", row: ".row", search: "#search", result: "#found", text },
  };
}
const CHATS = fixture(2000);
const MANY = fixture(5000);

async function buildBare() {
  const bareRoot = path.join(webDir, "node_modules/.bench-chat-list");
  rmSync(bareRoot, { recursive: true, force: true });
  mkdirSync(bareRoot, { recursive: true });
  writeFileSync(
    path.join(bareRoot, "index.html"),
    '<!doctype html><html lang="ru"><head><meta charset="UTF-8"><title>bare</title></head>' +
      '<body><div id="root"></div><script type="module" src="./main.tsx"></script></body></html>',
  );
  writeFileSync(
    path.join(bareRoot, "main.tsx"),
    `import { useState } from "react";
import { createRoot } from "react-dom/client";
const list: { id: string; title: string }[] = JSON.parse(localStorage.getItem("zendrik_desktop_chat_sessions_v1:${ACCOUNT}") ?? "{}").sessions ?? [];
function App() {
  const [q, setQ] = useState("");
  const needle = q.trim().toLowerCase();
  const shown = needle === "" ? list : list.filter((s) => s.title.toLowerCase().includes(needle));
  return (
    <div>
      <input id="search" value={q} onChange={(e) => setQ(e.target.value)} />
      {needle !== "" ? <h3 id="found">{"Найдено: " + shown.length}</h3> : null}
      {shown.map((s) => <div className="row" key={s.id}><button type="button">{s.title}</button></div>)}
    </div>
  );
}
createRoot(document.getElementById("root")!).render(<App />);
`,
  );
  const { build } = await import(path.join(webDir, "node_modules/vite/dist/node/index.js"));
  await build({
    configFile: path.join(webDir, "vite.config.ts"),
    root: bareRoot,
    logLevel: "warn",
    build: {
      outDir: path.join(bareRoot, "dist"),
      emptyOutDir: true,
      // Only the bare page: the interface's extra entries are not part of it.
      rollupOptions: { input: path.join(bareRoot, "index.html") },
    },
  });
  return path.join(bareRoot, "dist");
}

// One load: ms to interactive, then ms from one keystroke to the filtered
// list painted.
async function load(browser, origin, target) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.addInitScript(
    ([seed, account]) => {
      localStorage.setItem("zendrik_desktop_state", JSON.stringify(seed.state));
      localStorage.setItem(`zendrik_desktop_chat_sessions_v1:${account}`, seed.sessions);
      localStorage.setItem(`zendrik_desktop_projects_v1:${account}`, seed.projects);
      for (const id of seed.messages) localStorage.setItem(`zendrik-desktop.chat.${account}.${id}`, "[1]");
      localStorage.setItem("zendrik_desktop_settings_v1", JSON.stringify({ code: { classifySessions: false } }));
    },
    [target.seed, ACCOUNT],
  );
  const page = await context.newPage();
  await page.goto(`${origin}/index.html`, { waitUntil: "commit" });
  const open = await (
    await page.waitForFunction(
      ([ready, row]) => (document.querySelector(ready) && document.querySelector(row) ? performance.now() : null),
      [target.ready, target.row],
      { polling: "raf", timeout: 60000 },
    )
  ).jsonValue();
  const search = await page.evaluate(
    ([t, query]) =>
      new Promise((resolve) => {
        const input = document.querySelector(t.search);
        const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
        const start = performance.now();
        setter.call(input, query);
        input.dispatchEvent(new Event("input", { bubbles: true }));
        const check = () => {
          if (document.querySelector(t.result)?.textContent === t.text) resolve(performance.now() - start);
          else requestAnimationFrame(check);
        };
        requestAnimationFrame(check);
      }),
    [{ search: target.search, result: target.result, text: target.text }, QUERY],
  );
  await context.close();
  return { open, search };
}

if (!existsSync(path.join(dist, "index.html"))) {
  console.error("web/dist is missing: run `npm --prefix web run build` first");
  process.exit(2);
}
const bareDist = await buildBare();
const product = await serve(dist);
const bare = await serve(bareDist);
const browser = await launch();
let failed = false;
try {
  await load(browser, bare.origin, CHATS.bare);
  await load(browser, product.origin, CHATS.product);
  const ours = { open: [], search: [], many: [] };
  const reference = { open: [], search: [], many: [] };
  for (let i = 0; i < runs; i++) {
    const mine = await load(browser, product.origin, CHATS.product);
    const theirs = await load(browser, bare.origin, CHATS.bare);
    for (const k of ["open", "search"]) {
      ours[k].push(mine[k]);
      reference[k].push(theirs[k]);
    }
    ours.many.push((await load(browser, product.origin, MANY.product)).search);
    reference.many.push((await load(browser, bare.origin, MANY.bare)).search);
  }
  const rows = [
    ["open", "open (navigation to interactive)", 1.5, null],
    ["search", "search (keystroke to filtered list)", 2, 50],
  ];
  for (const [name, what, ratioTarget, absolute] of rows) {
    const mine = latency(ours[name]);
    const theirs = latency(reference[name]);
    const sides = { ours: { p50: mine.p50, p99: mine.p99 }, reference: { p50: theirs.p50, p99: theirs.p99 } };
    const ratio = mine.p50 / theirs.p50;
    console.log(`${name}: interface p50 ${mine.p50.toFixed(1)} ms p99 ${mine.p99.toFixed(1)} ms; bare React page p50 ${theirs.p50.toFixed(1)} ms p99 ${theirs.p99.toFixed(1)} ms (${runs} fresh contexts each)`);
    let met = target(`${what}, p50 ratio to a bare React page`, `${ratio.toFixed(2)} x`, `<= ${ratioTarget} x`, ratio <= ratioTarget, sides);
    if (absolute !== null) met = target(`${what}, p50`, `${mine.p50.toFixed(1)} ms`, `<= ${absolute} ms`, mine.p50 <= absolute, { ours: sides.ours }) && met;
    failed ||= !met;
  }
  {
    const mine = latency(ours.many);
    const theirs = latency(reference.many);
    const sides = { ours: { p50: mine.p50, p99: mine.p99 }, reference: { p50: theirs.p50, p99: theirs.p99 } };
    console.log(`search over 5,000 chats: interface p50 ${mine.p50.toFixed(1)} ms p99 ${mine.p99.toFixed(1)} ms; bare React page p50 ${theirs.p50.toFixed(1)} ms p99 ${theirs.p99.toFixed(1)} ms (${runs} fresh contexts each)`);
    failed ||= !target("search over 5,000 chats (keystroke to filtered list), p99", `${mine.p99.toFixed(1)} ms`, "<= 50 ms", mine.p99 <= 50, sides);
  }
} finally {
  await browser.close();
  await product.stop();
  await bare.stop();
}
process.exitCode = failed ? 1 : 0;
