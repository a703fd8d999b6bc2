'use strict';
// Stands in for the agents page: drives the real `kelvo` over its socket
// against a strict OpenAI-compatible provider on 127.0.0.1. It stores a key,
// an agent with the calculator and a thread, runs the thread with a channel
// for its events and checks them in order, the rows behind them and what the
// provider was sent. Exits non-zero on the first failed check.

const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const http = require('node:http');
const path = require('node:path');
const { makeSandbox, Connection, waitForSocket } = require(
  path.join(__dirname, '..', '..', 'support', 'kelvo_peer.cjs'));

const kelvoBinary = process.argv[2];
const { env, socketPath } = makeSandbox('kelvo-agents-');

const chunk = (delta, finish = null) =>
  `data: ${JSON.stringify({ choices: [{ index: 0, delta, finish_reason: finish }] })}\n\n`;

// Answers the first request with a call of the one offered tool, the next
// with text; a provider refuses a second request whose call lacks its result.
function startProvider() {
  const requests = [];
  const server = http.createServer(async (request, response) => {
    const parts = [];
    for await (const part of request) parts.push(part);
    const body = JSON.parse(Buffer.concat(parts).toString());
    requests.push({ headers: request.headers, body });
    response.writeHead(200, { 'content-type': 'text/event-stream' });
    if (requests.length === 1) {
      assert.equal(body.tools.length, 1);
      const call = {
        index: 0,
        id: 'call_1',
        type: 'function',
        function: { name: body.tools[0].function.name, arguments: '{"expression":"6 * 7"}' },
      };
      response.end(chunk({ tool_calls: [call] }) + chunk({}, 'tool_calls') + 'data: [DONE]\n\n');
      return;
    }
    const result = body.messages.find((message) => message.role === 'tool');
    if (!result || result.tool_call_id !== 'call_1') {
      response.end(`data: ${JSON.stringify({ error: { message: 'tool call without result' } })}\n\n`);
      return;
    }
    response.end(chunk({ content: 'It is ' }) + chunk({ content: '42.' }) + chunk({}, 'stop') +
                 'data: [DONE]\n\n');
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, requests })));
}

async function main() {
  const { server, requests } = await startProvider();
  const base = `http://127.0.0.1:${server.address().port}/v1`;
  const child = spawn(kelvoBinary, [], {
    env: { ...env, KELVO_AI_OPENAI_BASE_URL: base },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (part) => (stderr += part));
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  try {
    await waitForSocket(child, socketPath);
    const page = await Connection.open(socketPath);
    await page.invoke('ai_save_credential', {
      target: { type: 'provider', id: 'openai' },
      secret: 'sk-front-end',
    });
    const agent = await page.invoke('agents_create', {
      input: {
        name: 'Helper', description: null, systemPrompt: 'Be brief.', providerId: 'openai',
        modelId: 'gpt-test', toolSelection: ['builtin:calculator'], silent: false,
        inputSource: 'argument', outputAction: 'copy', cacheResponses: false,
        shortcodeTrigger: ':',
      },
    });
    const thread = await page.invoke('agents_thread_create', { input: { agentId: agent.id } });
    const config = {
      providers: [{ id: 'openai', name: 'OpenAI', requiresApiKey: true, requiresBaseUrl: false }],
      configs: { openai: { enabled: true } },
      maxTokens: 256,
    };
    const answer = await page.invoke('agents_run_thread', {
      agentId: agent.id, threadId: thread.id, userText: 'What is 6 * 7?', runId: 'job-1',
      config, streamId: 's1', onEvent: 'events-s1',
    });
    assert.equal(answer, null);

    const events = page.channels.get('events-s1') ?? [];
    assert.deepEqual(events.map((event) => event.type), [
      'user_message_persisted', 'assistant_turn_persisted', 'text_delta', 'text_delta',
      'assistant_turn_persisted', 'completed',
    ]);
    assert.deepEqual(events[3], { type: 'text_delta', delta: '42.', accumulated: 'It is 42.' });

    assert.equal(requests.length, 2);
    assert.equal(requests[0].headers.authorization, 'Bearer sk-front-end');
    const result = requests[1].body.messages.find((message) => message.role === 'tool');
    assert.match(JSON.stringify(result.content), /42/);

    const messages = await page.invoke('agents_messages_list', { threadId: thread.id });
    assert.deepEqual(messages.map((message) => message.role),
                     ['user', 'assistant', 'tool', 'assistant']);
    page.close();
  } finally {
    server.close();
    child.kill('SIGTERM');
  }
  const code = await exited;
  assert.equal(code, 0, `kelvo ended with ${code}: ${stderr}`);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
