// One chat with a tool through the openai SDK, streamed and whole, printed
// as one JSON line: {"stream":{message, finish}, "whole":{message, finish}}.
//
//   node openai_chat.mjs BASE_URL KEY
//
// The SDK is the relay tests' copy (tests/relay_proxy/openai-client). The
// client sends the headers a browser page and the agent executor would:
// Origin, Referer and the correlation headers, which must not reach GigaChat.
import { createRequire } from 'node:module';

const require = createRequire(new URL('../relay_proxy/openai-client/package.json', import.meta.url));
const { default: OpenAI } = await import(require.resolve('openai'));

const [baseURL, apiKey] = process.argv.slice(2);
const client = new OpenAI({
  baseURL, apiKey, maxRetries: 0, timeout: 20_000,
  defaultHeaders: { Origin: 'app://localhost', Referer: 'app://localhost/index.html', 'X-Zendrik-Run-Id': 'run-1' },
});
const request = {
  model: 'GigaChat',
  messages: [{ role: 'system', content: 'Be brief.' }, { role: 'user', content: 'Погода в Москве?' }],
  tools: [{
    type: 'function',
    function: {
      name: 'get_weather',
      description: 'Weather in a city',
      parameters: {
        $schema: 'http://json-schema.org/draft-07/schema#', type: 'object', additionalProperties: false,
        properties: { city: { type: 'string', minLength: 1 } }, required: ['city'],
      },
    },
  }],
  tool_choice: 'auto',
  parallel_tool_calls: false,
};
const stream = client.chat.completions.stream({ ...request, stream: true, stream_options: { include_usage: true } });
const streamed = await stream.finalChatCompletion();
const whole = await client.chat.completions.create(request);
const shape = (completion) => ({ message: completion.choices[0].message, finish: completion.choices[0].finish_reason });
process.stdout.write(`${JSON.stringify({ stream: shape(streamed), whole: shape(whole) })}\n`);
