// The one road to the agent kernel's commands: a failure "Kernel: <code>"
// becomes a KernelError carrying that code; any other failure (the host is
// not there, the command is unknown) stays a plain Error.
export class KernelError extends Error {
  constructor(
    readonly code: string,
    message = `Kernel: ${code}`,
  ) {
    super(message);
    this.name = "KernelError";
  }
}

export type KernelInvoke = (payload: Record<string, unknown>) => Promise<unknown>;

export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "string") return error;
  return "неизвестная ошибка";
}

export async function kernelRequest<T = unknown>(invoke: KernelInvoke, payload: Record<string, unknown>): Promise<T> {
  try {
    return (await invoke(payload)) as T;
  } catch (error) {
    const text = errorText(error);
    const match = /^Kernel: ([A-Za-z0-9_.-]+)$/.exec(text.trim());
    if (match) throw new KernelError(match[1]);
    throw error instanceof Error ? error : new Error(text);
  }
}
