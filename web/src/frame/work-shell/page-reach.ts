// Whether a web service page's address answers at all. A frame shows
// nothing useful when its page cannot load (and tells the page nothing),
// so the service page asks the address itself, beside the frame: any HTTP
// answer counts as reached; a refused or broken connection, or no answer
// within the bound, as not.
export const REACH_BOUND_MS = 30000;

export async function pageAnswers(url: string, signal: AbortSignal): Promise<boolean> {
  const request = new AbortController();
  const stop = () => request.abort();
  const bound = setTimeout(stop, REACH_BOUND_MS);
  signal.addEventListener("abort", stop, { once: true });
  try {
    await fetch(url, { mode: "no-cors", cache: "no-store", credentials: "omit", signal: request.signal });
    return true;
  } catch {
    return false;
  } finally {
    clearTimeout(bound);
    signal.removeEventListener("abort", stop);
  }
}
