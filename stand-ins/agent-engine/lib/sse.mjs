// Server-sent events of an OpenAI-style streamed chat completion, assembled
// into one assistant message: text, and tool calls joined by their index.

export class SseDecoder {
  constructor() {
    this.buffer = '';
    this.decoder = new TextDecoder();
  }

  // Feeds bytes; returns the data payloads of every complete event.
  push(bytes) {
    this.buffer += this.decoder.decode(bytes, { stream: true });
    const events = [];
    for (;;) {
      const match = /\r?\n\r?\n/.exec(this.buffer);
      if (!match) break;
      const block = this.buffer.slice(0, match.index);
      this.buffer = this.buffer.slice(match.index + match[0].length);
      const data = block
        .split(/\r?\n/)
        .filter((line) => line.startsWith('data:'))
        .map((line) => line.slice(5).replace(/^ /, ''));
      if (data.length) events.push(data.join('\n'));
    }
    return events;
  }

  // Whatever is left at the end of the body counts as a last event.
  finish() {
    const rest = this.buffer + this.decoder.decode();
    this.buffer = '';
    if (!rest.trim()) return [];
    this.buffer = `${rest}\n\n`;
    return this.push(new Uint8Array());
  }
}

export class MessageAssembler {
  constructor() {
    this.content = '';
    this.reasoning = '';
    this.toolCalls = [];
    this.done = false;
    // The last finish reason the stream gave ("stop", "tool_calls",
    // "length", …), null before one came.
    this.finishReason = null;
  }

  // One data payload; "[DONE]" ends the stream. `onDelta(channel, text)`
  // hears each piece of reasoning ("reasoning") and text ("text") as it
  // comes, reasoning first.
  add(data, onDelta) {
    if (data === '[DONE]') {
      this.done = true;
      return;
    }
    const chunk = JSON.parse(data);
    for (const choice of chunk.choices ?? []) {
      const delta = choice.delta ?? choice.message ?? {};
      if (typeof choice.finish_reason === 'string' && choice.finish_reason) this.finishReason = choice.finish_reason;
      const thought = delta.reasoning_content ?? delta.reasoning;
      if (typeof thought === 'string') {
        this.reasoning += thought;
        onDelta?.('reasoning', thought);
      }
      if (typeof delta.content === 'string') {
        this.content += delta.content;
        onDelta?.('text', delta.content);
      }
      for (const call of delta.tool_calls ?? []) {
        const index = Number.isInteger(call.index) ? call.index : this.toolCalls.length;
        const slot = (this.toolCalls[index] ??= {
          id: '',
          type: 'function',
          function: { name: '', arguments: '' },
        });
        if (call.id) slot.id = call.id;
        if (call.function?.name) slot.function.name += call.function.name;
        if (call.function?.arguments) slot.function.arguments += call.function.arguments;
      }
    }
  }

  message() {
    const message = { role: 'assistant', content: this.content };
    const calls = this.toolCalls.filter(Boolean);
    if (calls.length) message.tool_calls = calls;
    return message;
  }
}
