// Replays a recorded model stream through a public reference client and prints what that
// client makes of it, as one line of JSON: {"text", "toolCalls", "blocks", "usage"}.
//
//   node replay.mjs anthropic|openai <stream file>
//
// The bytes are served as they stand from a loopback server, so the client's own
// server-sent-events decoder reads them.
import fs from 'node:fs';
import http from 'node:http';

import Anthropic from '@anthropic-ai/sdk';
import OpenAI from 'openai';

const [kind, file] = process.argv.slice(2);
if (!['anthropic', 'openai'].includes(kind) || !file) {
  console.error('usage: node replay.mjs anthropic|openai <stream file>');
  process.exit(2);
}
const bytes = fs.readFileSync(file);

const server = http.createServer((request, response) => {
  request.resume();
  request.on('end', () => {
    response.writeHead(200, { 'content-type': 'text/event-stream' });
    response.end(bytes);
  });
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const origin = `http://127.0.0.1:${server.address().port}`;
const question = [{ role: 'user', content: 'Hello' }];

async function viaAnthropic() {
  const client = new Anthropic({ apiKey: 'test-key', baseURL: origin, maxRetries: 0 });
  const message = await client.messages.stream({ model: 'test-model', max_tokens: 1024, messages: question }).finalMessage();
  const usage = message.usage;
  return {
    text: message.content.filter((b) => b.type === 'text').map((b) => b.text).join(''),
    toolCalls: message.content
      .filter((b) => b.type === 'tool_use')
      .map((b) => ({ id: b.id, name: b.name, arguments: b.input })),
    blocks: message.content.filter((b) => b.type !== 'text' && b.type !== 'tool_use'),
    usage: {
      input: (usage.input_tokens ?? 0) + (usage.cache_read_input_tokens ?? 0) + (usage.cache_creation_input_tokens ?? 0),
      output: usage.output_tokens ?? 0,
    },
  };
}

async function viaOpenAI() {
  const client = new OpenAI({ apiKey: 'test-key', baseURL: `${origin}/v1`, maxRetries: 0 });
  const completion = await client.chat.completions
    .stream({ model: 'test-model', messages: question, stream_options: { include_usage: true } })
    .finalChatCompletion();
  const message = completion.choices[0].message;
  return {
    text: message.content ?? '',
    toolCalls: (message.tool_calls ?? []).map((c) => ({
      id: c.id,
      name: c.function.name,
      arguments: JSON.parse(c.function.arguments || '{}'),
    })),
    blocks: [],
    usage: completion.usage
      ? { input: completion.usage.prompt_tokens, output: completion.usage.completion_tokens }
      : null,
  };
}

try {
  const result = kind === 'anthropic' ? await viaAnthropic() : await viaOpenAI();
  process.stdout.write(JSON.stringify(result) + '\n');
} catch (error) {
  console.error(`replay failed: ${error?.stack ?? error}`);
  process.exitCode = 1;
} finally {
  server.close();
}
