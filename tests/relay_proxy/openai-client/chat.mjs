// Runs one streamed chat completion with a tool through the openai SDK and
// prints the assembled final message as JSON.
//
//   node chat.mjs BASE_URL
//
// The direct run needs NODE_EXTRA_CA_CERTS for the stand-in's test CA.
import OpenAI from 'openai';

const client = new OpenAI({ baseURL: process.argv[2], apiKey: 'sk-standin', maxRetries: 0, timeout: 20_000 });
const stream = client.chat.completions.stream({
  model: 'standin-model',
  stream: true,
  stream_options: { include_usage: true },
  messages: [{ role: 'user', content: 'Weather in Paris?' }],
  tools: [{
    type: 'function',
    function: { name: 'get_weather', parameters: { type: 'object', properties: { city: { type: 'string' } } } },
  }],
});
const message = await stream.finalMessage();
process.stdout.write(`${JSON.stringify({ content: message.content, tool_calls: message.tool_calls })}\n`);
