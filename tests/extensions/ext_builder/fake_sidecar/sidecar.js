// A stand-in for the extension builder's sidecar. It checks its command line
// and key against <capability-spec>/expected.json, records what it got in
// <capability-spec>/seen.json, and then plays the scenario the prompt names.
'use strict';
const fs = require('fs');
const path = require('path');
const { spawn } = require('child_process');
const readline = require('readline');

const args = process.argv.slice(2);
const option = (name) => {
  const at = args.indexOf(name);
  return at >= 0 ? args[at + 1] : undefined;
};
const prompt = option('--prompt');
const targetDir = option('--target-dir');
const specDir = option('--capability-spec');
const out = (value) => process.stdout.write(typeof value === 'string' ? value : JSON.stringify(value) + '\n');

const expected = JSON.parse(fs.readFileSync(path.join(specDir, 'expected.json'), 'utf8'));
fs.writeFileSync(path.join(specDir, 'seen.json'), JSON.stringify({
  args,
  pid: process.pid,
  key: process.env.ANTHROPIC_API_KEY ?? null,
  claude: process.env.CLAUDE_CODE_EXECUTABLE_PATH ?? null,
}));
if (args.length !== 6 || args[0] !== '--prompt' || args[2] !== '--target-dir' ||
    args[4] !== '--capability-spec' || process.env.ANTHROPIC_API_KEY !== expected.key) {
  out({ kind: 'fail', step: 'args', error: 'unexpected command line or key', log: JSON.stringify(args) });
  process.exit(3);
}
process.stderr.write(`debug: calling the API with key ${process.env.ANTHROPIC_API_KEY}\n`);
process.stderr.write('debug: aws AKIAIOSFODNN7EXAMPLE in the config\n');

const writeExtension = (id) => {
  const folder = path.join(targetDir, id);
  fs.mkdirSync(path.join(folder, 'dist'), { recursive: true });
  fs.writeFileSync(path.join(folder, 'manifest.json'), JSON.stringify({
    id, name: 'Pomodoro Timer', version: '0.1.0', description: 'Built from: ' + prompt,
    commands: [{ id: 'start', name: 'Start', component: 'Main' }],
  }));
  fs.writeFileSync(path.join(folder, 'dist', 'index.js'), 'export default function Main() {}\n');
  return folder;
};

const scenarios = {
  // The whole road: a verdict, steps, one question, an extension, done.
  normal() {
    out({ kind: 'verdict', possible: true, reason: 'fits' });
    out({ kind: 'step', label: 'planning', detail: String(process.pid) });
    out({ kind: 'ask', questionId: 'q1', prompt: 'Sound?', inputKind: 'confirm' });
    const lines = readline.createInterface({ input: process.stdin });
    lines.once('line', (line) => {
      const answer = JSON.parse(line);
      out({ kind: 'step', label: 'answered ' + answer.value });
      const folder = writeExtension('pomodoro-timer');
      out({ kind: 'done', extensionId: 'pomodoro-timer', path: folder, smokeSummary: 'ok' });
      lines.close();
      process.stdin.destroy();
    });
  },
  'no-terminal'() {
    out({ kind: 'step', label: 'only step' });
  },
  DONE() {
    out({ kind: 'DONE', extensionId: 'x', path: '/x', smokeSummary: '' });
  },
  'non-utf8'() {
    out({ kind: 'step', label: 'before' });
    process.stdout.write(Buffer.from([0x7b, 0xff, 0xfe, 0x7d, 0x0a]));
    out({ kind: 'done', extensionId: 'x', path: '/x', smokeSummary: '' });
  },
  'crlf-plain-last-without-lf'() {
    process.stdout.write('progress 50%\r\n');
    process.stdout.write(JSON.stringify({ kind: 'done', extensionId: 'x', path: '/x', smokeSummary: '' }));
  },
  'huge-line'() {
    const chunk = Buffer.alloc(1 << 20, 'a');
    let left = 1024;  // 1 GiB without a line feed
    const more = () => {
      while (left > 0) {
        left -= 1;
        if (!process.stdout.write(chunk)) return process.stdout.once('drain', more);
      }
      process.stdout.write('\n');
      out({ kind: 'done', extensionId: 'x', path: '/x', smokeSummary: 'after' });
    };
    more();
  },
  // Waits for ever with a grandchild holding its pipes, reading nothing.
  wait() {
    spawn('sleep', ['1000'], { stdio: 'inherit', detached: false });
    out({ kind: 'step', label: 'waiting ' + prompt, detail: String(process.pid) });
    out({ kind: 'ask', questionId: 'q1', prompt: 'Never read', inputKind: 'text' });
    process.stdin.pause();
    setInterval(() => {}, 1000);
  },
};
scenarios[prompt.split(' ')[0]]();
