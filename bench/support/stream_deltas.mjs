// The reply stream of the chat benchmarks (chat_stream, tikku_frame):
// reasoning first, then Markdown text in `DELTAS` deltas of about
// `TEXT_BYTES` together, with an activity item started every 16 deltas and
// finished 8 deltas later (at most `ITEMS`). Runs in the page: hand its
// source to the page (`streamDeltasScript`) and call
// `window.streamDeltas(writer, sizes)` with the page's markup writer.
export function streamDeltas(writer, { DELTAS, ITEMS, TEXT_BYTES }) {
  const deltas = [writer.reasoningDelta("Разбираю задачу и смотрю файлы проекта. ".repeat(20))];
  const words = "Это ответ модели с **выделением**, `кодом` и обычными словами для потока ".split(" ");
  const per = Math.floor(TEXT_BYTES / DELTAS);
  const size = (text) => new TextEncoder().encode(text).length;
  let started = 0;
  for (let i = 0; i < DELTAS; i += 1) {
    let chunk = "";
    while (size(chunk) < per) chunk += words[(i + chunk.length) % words.length] + " ";
    if (i % 40 === 39) chunk += "\n\n";
    let delta = writer.textDelta(chunk);
    if (i % 16 === 0 && started < ITEMS) {
      delta += writer.item({ id: `c${started}`, kind: "tool", command: "project_read_file", status: "inProgress", target: `src/file-${started}.ts` });
      started += 1;
    }
    if (i % 16 === 8 && started > 0) {
      const id = started - 1;
      delta += writer.item({ id: `c${id}`, outputDelta: "строка вывода\n".repeat(4) });
      delta += writer.item({ id: `c${id}`, kind: "tool", command: "project_read_file", status: "completed", target: `src/file-${id}.ts` });
    }
    deltas.push(delta);
  }
  deltas.push(writer.end());
  return deltas;
}

export const streamDeltasScript = `window.streamDeltas = ${streamDeltas.toString()};`;
