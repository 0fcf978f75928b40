// The file name of a created PDF and the first free variant of it.

const UNSAFE = /[\\:*?"<>|]/g;
const FINAL_EXTENSION = /\.[\p{L}\p{N}]{1,5}$/u;
export const MAX_VARIANT = 50;

// The path (else the title, else "document") made into a relative name
// ending in ".pdf": leading slashes and a final extension of 1 to 5 letters
// or digits removed, characters other systems refuse replaced by "-",
// segments trimmed, empty, "." and ".." segments dropped.
export function pdfBaseName(path: unknown, title: unknown): string {
  const given = [path, title].find((v): v is string => typeof v === "string" && v.trim() !== "") ?? "document";
  const stripped = given.replace(/^\/+/, "").replace(FINAL_EXTENSION, "");
  const segments = stripped
    .split("/")
    .map((segment) => segment.replace(UNSAFE, "-").trim())
    .filter((segment) => segment !== "" && segment !== "." && segment !== "..");
  return segments.length > 0 ? segments.join("/") : "document";
}

export function variantName(base: string, n: number): string {
  return n <= 1 ? `${base}.pdf` : `${base}-${n}.pdf`;
}

// Whether a failed read says the file does not exist. Only that frees a
// name: any other failure (too large, not a file, no access) counts as
// taken, so nothing existing is overwritten.
export function isNotFound(error: unknown): boolean {
  const text = typeof error === "string" ? error : error instanceof Error ? error.message : String((error as { message?: unknown })?.message ?? "");
  return /\(os error 2\)|no such file or directory/i.test(text);
}

export type NameProbe = (relative: string) => Promise<"free" | "taken">;

// The first free name among base.pdf, base-2.pdf … base-50.pdf; null when
// every one is taken.
export async function freeName(base: string, probe: NameProbe): Promise<string | null> {
  for (let n = 1; n <= MAX_VARIANT; n++) {
    const name = variantName(base, n);
    if ((await probe(name)) === "free") return name;
  }
  return null;
}
