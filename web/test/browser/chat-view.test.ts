// The open chat in the workspace, on the engine-backed route: a message
// typed in the composer and sent with Enter runs on the stand-in engine, its
// reply streams into the thread and the chat is stored with both turns.
import { afterAll, beforeAll, expect, test } from "vitest";
import { BrowserHarness, until, type FakePage } from "./harness";
import { KernelRoute, cannedModel } from "./kernel-route";
import { storeHandlers, WAIT_MS } from "./kernel-page";
import { USER } from "./signed-in";

const harness = new BrowserHarness();
let route: KernelRoute;
let p: FakePage;
const REPLY = "Привет! Чем помочь сегодня?";

beforeAll(async () => {
  await harness.start();
  route = await KernelRoute.start({ natives: cannedModel([{ text: REPLY }]) });
  p = await harness.open("", {
    state: { step: "workspace", user: USER },
    handlers: { ...storeHandlers, ...route.handlers() },
    beforeLoad: (page) => page.addInitScript(() => localStorage.setItem("zendrik-desktop.selected-model", JSON.stringify("api:m"))),
  });
  await p.page.locator(".workspace").waitFor();
});
afterAll(async () => {
  await route.stop();
  await harness.stop();
});

interface Stored {
  role: string;
  content: string;
}
const storedTurns = () =>
  p.callsOf("chat_store_write").map((call) => (call.args.messages as Stored[] | undefined) ?? []);

test("a message typed and sent with Enter gets the engine's reply in the thread and in the store", async () => {
  await p.page.getByRole("button", { name: "Новый чат" }).click();
  const field = p.page.getByRole("textbox", { name: "Сообщение" });
  await field.waitFor({ timeout: WAIT_MS });
  await field.fill("Привет");
  await field.press("Enter");

  await p.page.locator(".chat-message--user", { hasText: "Привет" }).waitFor({ timeout: WAIT_MS });
  await p.page.locator(".chat-message--assistant", { hasText: REPLY }).waitFor({ timeout: WAIT_MS });
  expect(await field.inputValue()).toBe("");
  expect(route.payloads.filter((payload) => payload.command === "Start")).toHaveLength(1);

  const stored = await until(
    () => storedTurns().find((messages) => messages.some((m) => m.role === "assistant" && m.content.includes(REPLY))),
    "the reply stored",
    WAIT_MS,
  );
  expect(stored!.map((m) => m.role)).toEqual(["user", "assistant"]);
  expect(stored![0].content).toBe("Привет");
  p.assertClean();
});
