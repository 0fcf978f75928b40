// What an open chat's model is told and may use, on the engine-backed
// route: a chat of a project folder offers the project tools, its model
// input names the folder and carries the workspace snapshot, a reply that
// calls a project tool shows the tool's activity row, a "think:" message
// shows its reasoning as "Размышлял", and each finished reply raises its
// response notice.
import { afterAll, beforeAll, expect, test } from "vitest";
import { sseChunks } from "../../../stand-ins/agent-engine/test/host.mjs";
import { BrowserHarness, until, type FakePage } from "./harness";
import { KernelRoute, type NativeHandler } from "./kernel-route";
import { storeHandlers, WAIT_MS } from "./kernel-page";
import { USER } from "./signed-in";

const FOLDER = "/home/ada/site";
const CHAT = "chat-1-aaaaaa";
const TITLE = "Сайт: обзор";

interface ModelBody {
  messages: { role: string; content: unknown }[];
  tools?: { function: { name: string } }[];
}

// A model that answers like the runtime stand-in: "think:<text>" streams
// <text> as reasoning, then answers; "tool:<name> <json>" calls that tool
// when tools are offered, and answers once the tool's result is in. The
// host's tools answer as the native executor does, in the run's folder.
function runtimeLike(bodies: ModelBody[], tools: Record<string, unknown>[], reads: Record<string, unknown>[]): NativeHandler {
  const streams = new Map<string, string[]>();
  const answer = (body: ModelBody): Parameters<typeof sseChunks>[0] => {
    const last = body.messages[body.messages.length - 1];
    if (last.role === "tool") return { text: `Ответ инструмента: ${String(last.content).replace(/\s+/g, " ")}` };
    const said = String(body.messages.filter((m) => m.role === "user").pop()?.content ?? "");
    if (said.startsWith("think:")) return { reasoning: said.slice(6).trim(), text: "Подумал и отвечаю." };
    const call = /^tool:(\S+)\s*(.*)$/s.exec(said);
    if (call && (body.tools?.length ?? 0) > 0) return { toolCalls: [{ id: "call-1", name: call[1], arguments: JSON.parse(call[2] || "{}") }] };
    return { text: `echo: ${said}` };
  };
  return (method, payload) => {
    if (method === "ModelOpen") {
      const body = JSON.parse(String(payload.body)) as ModelBody;
      bodies.push(body);
      streams.set(String(payload.id), sseChunks(answer(body)));
      return { headers: { "content-type": "text/event-stream" }, status: 200 };
    }
    if (method === "ModelRead") {
      const data = streams.get(String(payload.id))?.shift();
      return data === undefined ? { done: true } : { data, done: false };
    }
    if (method === "ModelCancel") return { cancelled: true };
    if (method === "ProjectRead") {
      reads.push(payload);
      return { binary: false, content: "# Сайт\n", sha256: "0".repeat(64), size: 9, truncated: false, total_lines: 2 };
    }
    if (method === "Tool") {
      tools.push(payload);
      return payload.root === FOLDER ? { status: "succeeded", data: `${FOLDER}\nREADME.md  (12 Б)` } : { status: "failed", error: { code: "project_not_found", message: "Папка проекта не выбрана." } };
    }
    return { error: "native_unavailable" };
  };
}

const harness = new BrowserHarness();
const bodies: ModelBody[] = [];
const hostTools: Record<string, unknown>[] = [];
const hostReads: Record<string, unknown>[] = [];
let route: KernelRoute;
let p: FakePage;

beforeAll(async () => {
  await harness.start();
  route = await KernelRoute.start({ natives: runtimeLike(bodies, hostTools, hostReads) });
  const seed = {
    sessions: { activeChatId: CHAT, sessions: [{ id: CHAT, title: TITLE, projectId: "project-1-aaaaaa", projectName: "Сайт", updatedAt: Date.now() }] },
    projects: [{ id: "project-1-aaaaaa", name: "Сайт", path: FOLDER, createdAt: 1 }],
  };
  p = await harness.open("", {
    state: { step: "workspace", user: { ...USER, preferredName: "Ада" } },
    handlers: {
      ...storeHandlers,
      ...route.handlers(),
      project_list_dir: (args) => (args.path === FOLDER ? [{ name: "README.md", path: "README.md", dir: false, size: 12 }] : Promise.reject(new Error("путь вне папки проекта"))),
    },
    beforeLoad: (page) =>
      page.addInitScript((s) => {
        if (localStorage.getItem("test.seeded") !== null) return;
        localStorage.setItem("test.seeded", "1");
        localStorage.setItem("zendrik-desktop.selected-model", JSON.stringify("api:m"));
        localStorage.setItem("zendrik_desktop_chat_sessions_v1:u-1", JSON.stringify(s.sessions));
        localStorage.setItem("zendrik_desktop_projects_v1:u-1", JSON.stringify(s.projects));
        localStorage.setItem("zendrik_desktop_settings_v1", JSON.stringify({ profile: { work: "Дизайн", uses: ["code"], instructions: "Пиши кратко." } }));
        // The window is not focused, so completions reach the desktop too.
        document.hasFocus = () => false;
      }, seed),
  });
  await p.page.locator(".workspace").waitFor();
});
afterAll(async () => {
  await route.stop();
  await harness.stop();
});

const field = () => p.page.getByRole("textbox", { name: "Сообщение" });
// Sends once the previous reply's run has ended: while a run streams, Enter
// steers that run instead of starting a new reply.
async function send(text: string) {
  await p.page.getByRole("button", { name: "Отправить" }).waitFor({ timeout: WAIT_MS });
  await field().waitFor({ timeout: WAIT_MS });
  await field().fill(text);
  await field().press("Enter");
}
const reply = (hasText: string) => p.page.locator(".chat-message--assistant", { hasText });
const systemText = (body: ModelBody) =>
  body.messages
    .filter((m) => m.role === "system")
    .map((m) => String(m.content))
    .join("\n");

test("a reply that calls a project tool lists the chat's folder and shows the tool's row", async () => {
  await p.page.getByText(TITLE).first().click();
  await send('tool:project_list_files {"path":""}');

  await reply("Ответ инструмента").waitFor({ timeout: WAIT_MS });
  await reply("Ответ инструмента").getByText("README.md").waitFor({ timeout: WAIT_MS });
  await p.page.getByRole("button", { name: "Отправить" }).waitFor({ timeout: WAIT_MS });
  // The finished reply folds its work and the group in it; opening the work
  // stream, then the group, shows the row.
  const label = p.page.locator(".activity-row__label", { hasText: "Просмотрел папку" });
  const row = reply("Ответ инструмента").locator(".activity-row__label", { hasText: "Просмотрел папку" });
  const header = reply("Ответ инструмента").locator(".activity-group", { has: label }).locator(".activity-group__header");
  await reply("Ответ инструмента").locator(".chat-work__header").click();
  await header.click();
  await row.waitFor({ timeout: WAIT_MS });
  // The tool ran in the chat's folder; the snapshot listed that folder too
  // (the mascot's look whether the project is empty lists the same root).
  expect(hostTools.map((t) => [t.route, t.root])).toEqual([[{ serverId: "zendrik-project", name: "project_list_files", connectionBinding: null }, FOLDER]]);
  const listed = p.callsOf("project_list_dir").map((c) => c.args);
  expect(listed.length).toBeGreaterThan(0);
  expect(new Set(listed.map((args) => JSON.stringify(args)))).toEqual(new Set([JSON.stringify({ path: FOLDER, relative: "" })]));

  // The model was offered the chat's tools and told its folder, the user's
  // name and profile, and the folder's root as the snapshot read it.
  const first = bodies[0];
  expect(first.tools?.map((t) => t.function.name)).toContain("project_list_files");
  const told = systemText(first);
  expect(told).toContain(`Папка проекта: ${FOLDER}.`);
  expect(told).toContain("Имя пользователя: Ада.");
  expect(told).toContain("Род занятий пользователя: Дизайн.");
  expect(told).toContain("Инструкции пользователя для всех чатов — соблюдай их:\nПиши кратко.");
  expect(told).toContain("Корень папки (1): README.md.");
  p.assertClean();
});

test("a project tool the page performs reads through the engine in the chat's folder", async () => {
  await send('tool:project_read_file {"path":"README.md"}');
  await reply("# Сайт").waitFor({ timeout: WAIT_MS });
  expect(hostReads.map((r) => [r.root, (r.args as { path: string }).path])).toEqual([[FOLDER, "README.md"]]);
  expect(p.callsOf("project_read_file")).toEqual([]);
  p.assertClean();
});

test("a 'think:' message shows its reasoning as 'Размышлял', and each finished reply raises its notice", async () => {
  await send("think: сравнить два варианта");
  await reply("Подумал и отвечаю.").waitFor({ timeout: WAIT_MS });
  // The reasoning is a group of the reply's folded work stream.
  await reply("Подумал и отвечаю.").locator(".chat-work .activity-group__header", { hasText: "Размышлял" }).waitFor({ state: "attached", timeout: WAIT_MS });

  const notices = await until(
    async () => {
      const record = await p.page.evaluate(() => JSON.parse(localStorage.getItem("zendrik-desktop.notifications.v1:u-1") ?? "{}"));
      const items = (record.items ?? []) as { kind: string; chatId: string; title: string; place: string; body: string }[];
      return items.length >= 3 ? items : null;
    },
    "a notice per reply",
    WAIT_MS,
  );
  // Newest first: one per reply, titled by its kind, each in the chat.
  expect(notices!.map(({ kind, chatId, title, place }) => ({ kind, chatId, title, place }))).toEqual(Array(3).fill({ kind: "complete", chatId: CHAT, title: "Ответ готов", place: TITLE }));
  expect(notices![0].body).toBe("Готово: Подумал и отвечаю.");
  expect(notices![1].body).toMatch(/^Готово: Ответ инструмента: /);
  await until(() => p.callsOf("plugin:notification|notify").length >= 3 || null, "the desktop notifications", WAIT_MS);
  expect(p.callsOf("plugin:notification|notify")[2].args.options).toMatchObject({ title: TITLE, body: "Готово: Подумал и отвечаю." });
  p.assertClean();
});
