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
    ["120 мс", "120 ms"],
    ["1.5 с", "1.5 s"],
    ["2,5 мин", "2,5 min"],
    ["Настройки 120 мс", "Settings 120 ms"],
    ["Настройки · 0.4 с", "Settings · 0.4 s"],
    ["12 мсек", "12 мсек"],
  ])("a count or a duration: %j → %j", (source, shown) => {
    expect(translateText(source)).toBe(shown);
  });

  // Sizes in every unit, and counts after a known text in their plural
  // forms (one, few, many, and the 11–14 that take many).
  test.each([
    ["512 Б", "512 B"],
    ["3.4 ГБ", "3.4 GB"],
    ["1,5 ТБ", "1,5 TB"],
    ["Настройки · 7.1 ГБ", "Settings · 7.1 GB"],
    ["7 гб", "7 гб"],
    ["Удалить 1 файл", "Delete 1 file"],
    ["Удалить 2 файла", "Delete 2 files"],
    ["Удалить 5 файлов", "Delete 5 files"],
    ["Удалить 11 файлов", "Delete 11 files"],
    ["Удалить 21 файл", "Delete 21 files"],
    ["Сохранить 3 модели", "Save 3 models"],
    ["Сохранить 2.5 ГБ", "Save 2.5 GB"],
    ["Непонятное 3 файла", "Непонятное 3 файла"],
    ["Удалить 3 непонятных", "Удалить 3 непонятных"],
    ["Удалить файлы 3", "Удалить файлы 3"],
    ["Готово · Удалить 2 файла · 4 с", "Done · Delete 2 files · 4 s"],
    ["Непонятное · 2 файла", "Непонятное · 2 files"],
    ["Удалить 1 команду", "Delete 1 command"],
    ["Удалить 4 команды", "Delete 4 commands"],
    ["Удалить 1 инструмент", "Delete 1 tool"],
    ["Удалить 12 инструментов", "Delete 12 tools"],
    ["Удалить 1 поиск", "Delete 1 search"],
    ["Удалить 3 поиска", "Delete 3 searches"],
    ["Удалить 3 поисковика", "Удалить 3 поисковика"],
    ["Удалить 1 совпадение", "Delete 1 match"],
    ["Удалить 7 совпадений", "Delete 7 matches"],
    ["Удалить 2 файла, Сохранить 1 модель", "Delete 2 files, Save 1 model"],
    ["Удалить 2 файла, непонятное", "Удалить 2 файла, непонятное"],
    ["Настройки, Модели, Поиск", "Settings, Models, Search"],
    ["Непонятное · 4 с", "Непонятное · 4 s"],
  ])("a size or a count after a known text: %j → %j", (source, shown) => {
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
