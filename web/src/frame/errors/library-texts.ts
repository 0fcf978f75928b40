// Texts that libraries put into errors (the web view's fetch, libcurl on the
// native side, the invoke layer's own) and the sentences shown instead.
// A pattern may match inside a longer text: the native side often hands
// over a curl text after its own words.

export const CONNECT_TEXT = "Не удалось подключиться к серверу. Проверьте, что он запущен, а адрес указан верно, и повторите попытку.";
export const RESOLVE_TEXT = "Не удалось найти сервер по адресу. Проверьте адрес и подключение к интернету.";
export const TIMEOUT_TEXT = "Сервер не ответил вовремя. Проверьте подключение к интернету и повторите попытку.";
export const SECURE_TEXT = "Не удалось установить защищённое соединение с сервером. Проверьте дату и время компьютера и повторите попытку.";
export const ABORTED_TEXT = "Действие прервано. Повторите его, когда будете готовы.";
export const MISSING_COMMAND_TEXT = "Эта функция недоступна в этой версии приложения. Обновите приложение.";
export const NO_SHELL_TEXT = "Эта функция работает только в приложении Zendrik. Откройте его и повторите.";
export const HTTP_STATUS_TEXT = "Сервер ответил ошибкой. Проверьте адрес сервера и повторите попытку.";
export const UNEXPECTED_ANSWER_TEXT = "Сервер ответил не тем, что ожидалось. Проверьте адрес сервера и повторите попытку.";

export const LIBRARY_TEXTS: readonly (readonly [RegExp, string])[] = [
  // fetch in WebKit, Chromium and Firefox
  [/^Load failed$/i, CONNECT_TEXT],
  [/^Failed to fetch\b/i, CONNECT_TEXT],
  [/NetworkError when attempting to fetch resource/i, CONNECT_TEXT],
  [/^Network request failed$/i, CONNECT_TEXT],
  [/The network connection was lost/i, CONNECT_TEXT],
  [/Could not connect to the server/i, CONNECT_TEXT],
  [/A server with the specified hostname could not be found/i, RESOLVE_TEXT],
  [/The request timed out/i, TIMEOUT_TEXT],
  // libcurl
  [/Failed to connect to \S+ port \d+/i, CONNECT_TEXT],
  [/Couldn't connect to server|Connection refused|ECONNREFUSED|ECONNRESET|Connection reset by peer|Empty reply from server|Recv failure|Send failure/i, CONNECT_TEXT],
  [/Could(?: not|n't) resolve (?:host|proxy)|Name or service not known|getaddrinfo|ENOTFOUND|EAI_AGAIN/i, RESOLVE_TEXT],
  [/Operation timed out|Connection timed out|Timeout was reached|Resolving timed out|ETIMEDOUT/i, TIMEOUT_TEXT],
  [/SSL certificate problem|SSL connect error|SSL peer certificate|TLS handshake|unable to get local issuer certificate/i, SECURE_TEXT],
  // an answer that is no JSON (WebKit's, V8's and Firefox's parser texts)
  [/^The string did not match the expected pattern\.?$|^Unexpected token .* JSON|is not valid JSON|^JSON\.parse: |^Unexpected end of JSON input$/i, UNEXPECTED_ANSWER_TEXT],
  // aborted requests
  [/^(?:The operation was aborted\.?|signal is aborted without reason|The user aborted a request\.?|AbortError)$/i, ABORTED_TEXT],
  // the invoke layer
  [/^Command [A-Za-z0-9_:|.-]+ not found$/, MISSING_COMMAND_TEXT],
  [/^the desktop shell is not available$/, NO_SHELL_TEXT],
];

// "HTTP 502" as a client writes a failed status: the status stays in the
// detail line.
export const HTTP_STATUS = /^HTTP (\d{3})$/;

export function libraryText(text: string): string | null {
  if (HTTP_STATUS.test(text)) return HTTP_STATUS_TEXT;
  for (const [pattern, shown] of LIBRARY_TEXTS) if (pattern.test(text)) return shown;
  return null;
}
