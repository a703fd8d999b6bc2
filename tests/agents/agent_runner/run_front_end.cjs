'use strict';
// Stands in for the agents page: drives the real `kelvo` over its socket
// against a strict OpenAI-compatible provider on 127.0.0.1. It stores a key,
// an agent with the calculator and a thread, runs the thread with a channel
// for its events and checks them in order, the rows behind them and what the
// provider was sent. Then it cancels a command-line agent's turn while the
// agent and a child of its own run, and checks that nothing of the agent's
// process group is left. Exits non-zero on the first failed check.

const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { makeSandbox, Connection, waitForSocket } = require(
  path.join(__dirname, '..', '..', 'support', 'kelvo_peer.cjs'));

const kelvoBinary = process.argv[2];
const { root, env, socketPath } = makeSandbox('kelvo-agents-');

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

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A stand-in for the claude program: it starts a child of its own, notes its
// own pid and the child's, and waits for ever.
function writeFakeClaude() {
  const script = path.join(root, 'fake-claude');
  const pids = path.join(root, 'claude.pids');
  fs.writeFileSync(script, `#!/bin/sh\nsleep 600 &\necho "$$ $!" > '${pids}.tmp'\n` +
                           `mv '${pids}.tmp' '${pids}'\nwait\n`, { mode: 0o755 });
  return { script, pids };
}

// The pids of the living processes in that group (a zombie is no longer running).
function livingInGroup(group) {
  const living = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try {
      stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
    } catch {
      continue; // it ended meanwhile
    }
    const [state, , pgrp] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    if (Number(pgrp) === group && state !== 'Z') living.push(Number(entry));
  }
  return living;
}

// A command-line agent's silent run, cancelled through "agents_cancel_run"
// while the agent runs: the run answers no text, its last event is
// "cancelled", and the agent's whole process group is gone.
async function cancelCommandLineTurn(page) {
  const { script, pids } = writeFakeClaude();
  const agent = await page.invoke('agents_create', {
    input: {
      name: 'Claude here', description: null, systemPrompt: 'Be brief.', providerId: 'anthropic',
      modelId: 'claude-test', toolSelection: [], silent: true, inputSource: 'argument',
      outputAction: 'copy', cacheResponses: false, shortcodeTrigger: ':',
    },
  });
  const config = {
    providers: [{ id: 'anthropic', name: 'Anthropic', requiresApiKey: true, requiresBaseUrl: false }],
    configs: { anthropic: { enabled: true, connectionMode: 'cli', cliBinaryPath: script } },
    maxTokens: 256,
  };
  const running = page.invoke('agents_run_silent', {
    agentId: agent.id, userText: 'hello', config, streamId: 'cli-1', onEvent: 'events-cli-1',
  });
  for (let tries = 0; !fs.existsSync(pids); ++tries) {
    assert.ok(tries < 600, 'the agent never started');
    await sleep(20);
  }
  const [group, child] = fs.readFileSync(pids, 'utf8').trim().split(' ').map(Number);
  // The script's `mv`, in the same group, may still be ending when its file appears.
  for (let tries = 0; livingInGroup(group).length > 2 && tries < 250; ++tries) await sleep(20);
  assert.deepEqual(livingInGroup(group).sort(), [group, child].sort());

  assert.equal(await page.invoke('agents_cancel_run', { streamId: 'cli-1' }), null);
  assert.equal(await running, '');
  assert.equal(page.channels.get('events-cli-1').at(-1).type, 'cancelled');
  for (let tries = 0; livingInGroup(group).length > 0; ++tries) {
    if (tries === 250) {
      for (const pid of livingInGroup(group)) process.kill(pid, 'SIGKILL');
      assert.fail(`the agent's group ${group} outlived the cancelled turn`);
    }
    await sleep(20);
  }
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
  let code;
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

    await cancelCommandLineTurn(page);
    page.close();
  } finally {
    server.close();
    child.kill('SIGTERM');
    code = await exited;
    fs.rmSync(root, { recursive: true, force: true });
  }
  assert.equal(code, 0, `kelvo ended with ${code}: ${stderr}`);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
