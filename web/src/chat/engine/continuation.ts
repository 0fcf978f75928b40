// Whether a text asks to go on with a paused task: one of the Russian or
// English continuation words, optionally followed by what to continue, with
// trailing punctuation ignored.
const CONTINUATION = /^(?:(?:продолжай|продолжи|продолжить)(?: (?:работу|задачу|с места остановки))?|(?:continue|resume)(?: (?:work|the task))?)$/u;

export function isContinuation(text: string): boolean {
  const folded = text
    .trim()
    .replace(/[.!…]+$/u, "")
    .trim()
    .toLocaleLowerCase("ru")
    .replace(/\s+/gu, " ");
  return CONTINUATION.test(folded);
}
