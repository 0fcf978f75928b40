// The chat thread in English: the fold of a finished reply's work, its
// closing line and the reply's usage line, with their durations and counts,
// as the page translator shows them.
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, expect, test, vi } from "vitest";
import { PageTranslator } from "../../frame/i18n/page-translator";
import { AssistantMarkupWriter } from "../markup/write";
import type { AssistantMessage } from "../messages";
import { Thread } from "./Thread";

vi.mock("../activity", () => ({ ActivityRows: () => <ul className="stub-rows" /> }));

declare global {
  // eslint-disable-next-line no-var
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

const translator = new PageTranslator();
afterEach(() => {
  translator.stop();
  document.body.replaceChildren();
});

function content(): string {
  const w = new AssistantMarkupWriter();
  const parts = [
    w.item({ id: "a", command: "project_read_file", status: "completed" }),
    w.textDelta("Прочитал."),
    w.item({ id: "b", command: "project_write_file", status: "failed", output: "нет места" }),
    w.textDelta("Итог"),
  ];
  return parts.join("") + w.end() + '<zendrik-usage>{"outputTokens":345}</zendrik-usage><zendrik-usage>{"outputTokens":5}</zendrik-usage>';
}

test.each([
  ["completed", {}, "Worked 3 min 5 s", null],
  ["failed", { isError: true }, "Worked 3 min 5 s · with an error", "The work broke off after 3 min 5 s · Errors: 1"],
  ["stopped", { isCancelled: true }, "Worked 3 min 5 s · stopped", "The work was stopped after 3 min 5 s · Errors: 1"],
] as const)("a finished %s reply reads in English", (_name, extra, title, closing) => {
  const reply: AssistantMessage = { id: "asst-2", role: "assistant", content: content(), timestamp: 2, duration: 185, ...extra };
  const host = document.body.appendChild(document.createElement("div"));
  const noop = () => undefined;
  act(() =>
    createRoot(host).render(
      <Thread
        messages={[{ id: "user-1", role: "user", content: "Сделай", timestamp: 1 }, reply]}
        account="acc"
        chatId="chat-1"
        onCopy={noop}
        onEdit={noop}
        onFeedback={noop}
        onFork={noop}
        onRetry={noop}
        onRetryWithLimit={noop}
      />,
    ),
  );
  translator.start(document.body);
  const fold = host.querySelector("details.chat-work")!;
  expect(fold.querySelector("summary")!.textContent).toBe(title);
  expect(fold.querySelector(".chat-work__closing")?.textContent ?? null).toBe(closing);
  expect(host.querySelector(".chat-message__usage")!.textContent).toBe("3 min 5 s · 350 tokens · 2 model calls");
});
