// Which class names say something about an element. Names that CSS-in-JS
// tools and bundlers generate change with every build, so a selector or a
// short name built from them would not survive the next reload.

const GENERATED_PREFIX = /^(?:css|sc|jsx|svelte|emotion)-[A-Za-z0-9_-]{4,}$/i;
// A final run of five or more letters and digits, at the start or after
// "_" or "-": a hash when it mixes letters and digits.
const FINAL_RUN = /(?:^|[_-])([A-Za-z0-9]{5,})$/;

export function isMeaningfulClass(name: string): boolean {
  if (name.length === 0 || name.length >= 40) return false;
  if (GENERATED_PREFIX.test(name)) return false;
  const run = FINAL_RUN.exec(name)?.[1];
  if (run !== undefined && /[A-Za-z]/.test(run) && /[0-9]/.test(run)) return false;
  return true;
}

/** The element's meaningful class names, in attribute order. */
export function meaningfulClasses(element: Element): string[] {
  const text = element.getAttribute("class") ?? "";
  return text.split(/\s+/).filter(isMeaningfulClass);
}
