// Which files can be attached and how: images, documents read by the
// bounded reader, text files, and the refusal for anything else.

export const PICK_LIMIT = 8;
export const CONTEXT_LIMIT = 24;
export const IMAGE_MAX_BYTES = 1_500_000;
export const DOCUMENT_MAX_BYTES = 16 * 1024 * 1024;
export const TEXT_MAX_BYTES = 180_000;
export const TEXT_CHARS = 12_000;
export const DOCUMENT_BLOCKS = 100;

export const PICK_TEXTS = {
  tooManyAtOnce: `Можно добавить не больше ${PICK_LIMIT} файлов за раз`,
  tooManyInContext: `В контексте может быть не больше ${CONTEXT_LIMIT} вложений`,
  unsupported: (name: string) => `${name}: поддерживаются изображения, текст, PDF, Word, Excel и PowerPoint`,
  imageTooLarge: (name: string) => `${name}: изображение больше 1,5 MB.`,
  documentTooLarge: (name: string) => `${name}: Файл больше 16 MB.`,
  textTooLarge: (name: string) => `${name}: текстовый файл больше 180 KB.`,
  unreadable: (name: string) => `${name}: не удалось прочитать файл.`,
} as const;

export type FileKind = "image" | "document" | "text" | "other";

const IMAGE_TYPES = new Set(["image/png", "image/jpeg", "image/webp"]);
const IMAGE_EXTENSIONS = new Set(["png", "jpg", "jpeg", "webp"]);
const DOCUMENT_EXTENSIONS = new Set([
  "pdf", "docx", "doc", "xlsx", "xls", "xlsm", "ods", "csv", "tsv", "pptx", "ppt", "odp", "odt", "rtf", "zip", "7z", "rar",
]);
const TEXT_EXTENSIONS = new Set([
  "txt", "md", "markdown", "json", "jsonl", "js", "mjs", "cjs", "jsx", "ts", "tsx", "xml", "yaml", "yml", "toml", "ini",
  "cfg", "conf", "sh", "bash", "zsh", "py", "rb", "go", "rs", "c", "h", "cc", "cpp", "hpp", "cxx", "java", "kt", "swift",
  "cs", "php", "pl", "lua", "sql", "html", "htm", "css", "scss", "less", "vue", "svelte", "log", "env", "gitignore",
  "dockerfile", "makefile", "cmake", "gradle", "r", "scala", "dart", "tex",
]);
const TEXT_TYPES = /^(text\/|application\/(json|javascript|x-javascript|xml|yaml|x-yaml|x-sh|x-shellscript|toml)\b)|\+(json|xml)$/;

export function extensionOf(name: string): string {
  const base = name.split("/").pop() ?? name;
  const dot = base.lastIndexOf(".");
  return dot < 0 ? base.toLowerCase() : base.slice(dot + 1).toLowerCase();
}

export function fileKind(name: string, mimeType: string): FileKind {
  const ext = extensionOf(name);
  const type = mimeType.toLowerCase();
  if (IMAGE_TYPES.has(type) || (!type && IMAGE_EXTENSIONS.has(ext))) return "image";
  if (DOCUMENT_EXTENSIONS.has(ext)) return "document";
  if (TEXT_TYPES.test(type) || TEXT_EXTENSIONS.has(ext)) return "text";
  return "other";
}

// Byte counts as the interface shows them: " Б", " КБ", " МБ".
export function sizeLabel(size: number): string {
  if (size < 1024) return `${size} Б`;
  if (size < 1024 * 1024) return `${Math.round(size / 1024)} КБ`;
  return `${(size / (1024 * 1024)).toFixed(1)} МБ`;
}
