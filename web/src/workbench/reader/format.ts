// The document format: the text after the last "." of the name's last path
// component, lower-cased; empty when no dot follows the first character.
export function documentFormat(name: string): string {
  const base = name.split(/[\\/]/).pop() ?? "";
  const dot = base.lastIndexOf(".");
  return dot > 0 ? base.slice(dot + 1).toLowerCase() : "";
}

export const ACCEPTED_FORMATS = new Set([
  "pdf", "docx", "pptx", "xlsx", "xls", "xlsm", "ods", "csv", "tsv", "txt", "md", "markdown",
]);
