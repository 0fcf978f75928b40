// @vitest-environment node
import { describe, expect, test } from "vitest";
import { registerTranslations, textFor, translateText } from "./translate";

describe("translation cascade", () => {
  test.each([
    ["Настройки", "Settings"],
    ["  Настройки \n", "  Settings \n"],
    ["Settings", "Settings"],
    ["Неизвестный текст", "Неизвестный текст"],
    ["3 файла", "3 files"],
    ["1 файл", "1 file"],
    ["5 моделей", "5 models"],
    ["2 сущности", "2 entities"],
    ["1 связь", "1 link"],
    ["12 задач", "12 tasks"],
    ["1023 Б", "1023 B"],
    ["12 КБ", "12 KB"],
    ["1.5 МБ", "1.5 MB"],
    ["Настройки:", "Settings:"],
    ["Удалить?", "Delete?"],
    ["Модели · Настройки", "Models · Settings"],
    ["Модели · Непонятное", "Models · Непонятное"],
    ["Закрепить Ctrl+Alt+P", "Pin Ctrl+Alt+P"],
    ["Закрепить (Ctrl+Alt+P)", "Pin (Ctrl+Alt+P)"],
    ["Удалить (навсегда)", "Delete (навсегда)"],
    ["Проверьте подключение. Файл сохранён.", "Check the connection. File saved."],
    ["Проверьте подключение. Непереводимое.", "Проверьте подключение. Непереводимое."],
    ["Загрузка…", "Loading…"],
    ["Загрузка...", "Loading..."],
    ["Модели....", "Models...."],
    ["\u00a0Настройки\t", "\u00a0Settings\t"],
    ["   ", "   "],
    ["2,5 МБ", "2,5 MB"],
    ["1 модель", "1 model"],
    ["Открыть в браузере ⌘O", "Open in browser ⌘O"],
    ["Сохранить Shift+S", "Save Shift+S"],
    ["Назад! Вперёд?", "Back! Forward?"],
    ["Поиск (", "Поиск ("],
    ["Файл", "Файл"],
    ["3 ФАЙЛА", "3 files"],
    ["2 Связи", "2 links"],
    ["7 задачами", "7 tasks"],
    ["5 б", "5 б"],
    ["4 файла!", "4 файла!"],
    ["Готово:", "Done:"],
    ["Закрыть…", "Close…"],
    ["Ошибка: неизвестная ошибка", "Ошибка: неизвестная ошибка"],
    [":", ":"],
    ["Настройки: job_limit", "Settings: job_limit"],
    ["Непонятное: job_limit", "Непонятное: job_limit"],
    ["Настройки: модель", "Настройки: модель"],
    ["Проверьте подключение.\nНастройки: x_1", "Check the connection.\nSettings: x_1"],
    ["Проверьте подключение.\nНепонятное", "Проверьте подключение.\nНепонятное"],
  ])("%j → %j", (source, shown) => {
    expect(translateText(source)).toBe(shown);
  });

  test.each([
    ["345 токенов", "345 tokens"],
    ["1 токен", "1 token"],
    ["1 вызов модели", "1 model call"],
    ["3 вызова модели", "3 model calls"],
    ["3 вызова модельки", "3 вызова модельки"],
    ["12 с", "12 s"],
    ["3 мин 5 с", "3 min 5 s"],
    ["1 ч 2 мин", "1 h 2 min"],
    ["2 ч", "2 h"],
    ["12 с · 345 токенов · 3 вызова модели", "12 s · 345 tokens · 3 model calls"],
    ["Настройки 3 мин 5 с", "Settings 3 min 5 s"],
    ["Настройки 12 с", "Settings 12 s"],
    ["Непонятное 12 с", "Непонятное 12 с"],
    ["Настройки: 4", "Settings: 4"],
    ["Непонятное: 4", "Непонятное: 4"],
    ["12 сек", "12 сек"],
  ])("a count or a duration: %j → %j", (source, shown) => {
    expect(translateText(source)).toBe(shown);
  });
});

describe("text function", () => {
  test("English from the table, Russian from the English table, else the key; {name} filled", () => {
    expect(textFor("en", "Открыть {name}", { name: "Notes" })).toBe("Open Notes");
    expect(textFor("ru", "Открыть {name}", { name: "Notes" })).toBe("Открыть Notes");
    expect(textFor("ru", "Pin")).toBe("Закрепить");
    expect(textFor("en", "Pin")).toBe("Pin");
    expect(textFor("en", "{a} и {b}", { a: 1 })).toBe("1 и {b}");
  });
});

describe("tables added by screens", () => {
  test("a registered table translates texts seen before it, and t() keys both ways", () => {
    const text = "Тестовое уведомление";
    expect(translateText(text)).toBe(text);
    registerTranslations({ [text]: "Test notification", "Войти в {name}": "Sign in to {name}" });
    expect(translateText(text)).toBe("Test notification");
    expect(translateText(`${text}.`)).toBe("Test notification.");
    expect(textFor("en", "Войти в {name}", { name: "Zendrik" })).toBe("Sign in to Zendrik");
    expect(textFor("ru", "Sign in to {name}", { name: "Zendrik" })).toBe("Войти в Zendrik");
  });
});
