import { afterEach, describe, expect, test, vi } from "vitest";
import { PageTranslator } from "./page-translator";
import { registerTranslations } from "./translate";

let translator: PageTranslator | null = null;

function page(html: string): HTMLElement {
  const root = document.createElement("div");
  root.innerHTML = html;
  document.body.append(root);
  return root;
}

function startOn(root: HTMLElement): PageTranslator {
  translator = new PageTranslator();
  translator.start(root);
  return translator;
}

afterEach(() => {
  translator?.stop();
  translator = null;
  document.body.replaceChildren();
});

describe("page translation", () => {
  test.each([
    ["a table text", "<span>Настройки</span>", "<span>Settings</span>"],
    ["a text that stays Russian", "<span>Непереводимый текст</span>", "<span>Непереводимый текст</span>"],
    ["a text without Cyrillic", "<span>12:30 · GPU</span>", "<span>12:30 · GPU</span>"],
    ["counted nouns", "<b>1 файл</b><i>3 файла</i><u>5 моделей</u>", "<b>1 file</b><i>3 files</i><u>5 models</u>"],
    ["sentences", "<p>Проверьте подключение. Файл сохранён.</p>", "<p>Check the connection. File saved.</p>"],
    ["blanks kept", "<span> Модели\n</span>", "<span> Models\n</span>"],
    ["no-translate zones", "<div data-no-translate=''><span>Модели</span></div><pre>Модели</pre><code>Модели</code>", null],
    ["a message body", "<div data-message-body=''><p>Настройки</p></div>", null],
    ["labels", "<button title='Закрыть' aria-label='Назад'>Поиск</button>", "<button title=\"Close\" aria-label=\"Back\">Search</button>"],
    [
      "a text area's placeholder, not its text; no labels inside a zone",
      "<textarea placeholder='Поиск'>Модели</textarea><div data-no-translate=''><span title='Закрыть'>x</span></div>",
      "<textarea placeholder=\"Search\">Модели</textarea><div data-no-translate=\"\"><span title=\"Закрыть\">x</span></div>",
    ],
  ])("%s", (_name, html, shown) => {
    const root = page(html);
    const before = root.innerHTML;
    startOn(root);
    expect(root.innerHTML).toBe(shown ?? before);
    translator!.stop();
    expect(root.innerHTML).toBe(before);
  });

  test("a repeated text is translated in every place, and each place changes on its own later", async () => {
    const root = page("<span>Модели</span>".repeat(50));
    startOn(root);
    const spans = [...root.querySelectorAll("span")];
    expect(spans.every((span) => span.textContent === "Models")).toBe(true);

    // The screen writes new texts into nodes that were translated: a
    // Russian one is translated again, an English one of its own is left
    // alone and not restored later.
    spans[0].firstChild!.textContent = "Настройки";
    spans[1].firstChild!.textContent = "Settings of mine";
    spans[2].firstChild!.textContent = "Непереводимый текст";
    await vi.waitFor(() => expect(spans[0].textContent).toBe("Settings"));
    expect(spans[1].textContent).toBe("Settings of mine");
    expect(spans[2].textContent).toBe("Непереводимый текст");

    translator!.stop();
    expect(spans.map((span) => span.textContent).slice(0, 4)).toEqual(["Настройки", "Settings of mine", "Непереводимый текст", "Модели"]);
  });

  test("many texts moved around: the ones still in the page come back, a removed one is left as it was", async () => {
    const root = page("<span>Модели</span>".repeat(4500));
    startOn(root);
    const spans = [...root.querySelectorAll("span")];
    const removed = spans.slice(0, 4200);
    for (const span of removed) span.remove();
    // Re-added nodes and new texts after the removals: the observer's pass
    // forgets the removed ones.
    root.append(...removed.slice(0, 10));
    spans[4400].firstChild!.textContent = "Настройки";
    await vi.waitFor(() => expect(spans[4400].textContent).toBe("Settings"));

    translator!.stop();
    expect(spans[4400].textContent).toBe("Настройки");
    expect(spans[4499].textContent).toBe("Модели");
    expect(removed.slice(0, 10).every((span) => span.textContent === "Модели")).toBe(true);
    expect(removed[4199].textContent).toBe("Models");
  });

  test("added nodes and changed labels are translated; a new text inside a zone is not", async () => {
    const root = page("<div data-no-translate=''></div><button title='Закрыть'>x</button>");
    startOn(root);
    const added = document.createElement("p");
    added.textContent = "2 сущности";
    root.append(added);
    root.firstElementChild!.append("Модели");
    root.querySelector("button")!.setAttribute("title", "Удалить?");
    await vi.waitFor(() => expect(added.textContent).toBe("2 entities"));
    await vi.waitFor(() => expect(root.querySelector("button")!.title).toBe("Delete?"));
    expect(root.firstElementChild!.textContent).toBe("Модели");

    translator!.stop();
    expect(added.textContent).toBe("2 сущности");
    expect(root.querySelector("button")!.title).toBe("Удалить?");
  });

  test("a table that arrives after its texts were shown translates them, labels too, but not inside a zone", async () => {
    const root = page(
      "<p>Позже пришедший текст</p><button title='Позже пришедшая подпись'>Позже пришедший текст</button>" +
        "<div data-no-translate=''>Позже пришедший текст</div>",
    );
    startOn(root);
    expect(root.querySelector("p")!.textContent).toBe("Позже пришедший текст");
    registerTranslations({ "Позже пришедший текст": "A text that came later" });
    registerTranslations({ "Позже пришедшая подпись": "A label that came later" });
    await vi.waitFor(() => expect(root.querySelector("button")!.title).toBe("A label that came later"));
    expect(root.querySelector("p")!.textContent).toBe("A text that came later");
    expect(root.querySelector("button")!.textContent).toBe("A text that came later");
    expect(root.querySelector("div")!.textContent).toBe("Позже пришедший текст");

    translator!.stop();
    expect(root.querySelector("p")!.textContent).toBe("Позже пришедший текст");
    expect(root.querySelector("button")!.title).toBe("Позже пришедшая подпись");
    // A stopped translator no longer follows the tables.
    registerTranslations({ "Ещё позже": "Later still" });
    root.querySelector("p")!.textContent = "Ещё позже";
    await Promise.resolve();
    expect(root.querySelector("p")!.textContent).toBe("Ещё позже");
  });
});
