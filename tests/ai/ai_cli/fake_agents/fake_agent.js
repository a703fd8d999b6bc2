#!/usr/bin/env node
// A stand-in for the claude or agy agent; what it does is told in
// fake_agent.sh beside it.
const fs = require('fs');
const { spawn } = require('child_process');

fs.writeFileSync('argv', Buffer.concat(process.argv.slice(2).map((arg) => Buffer.from(arg + '\0'))));
fs.writeFileSync('cwd', process.cwd() + '\n');
fs.writeFileSync('stdin', fs.readlinkSync('/proc/self/fd/0') + '\n');
fs.writeFileSync('env', fs.readFileSync('/proc/self/environ'));
const stat = fs.readFileSync('/proc/self/stat', 'utf8');
const [, , group] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
fs.writeFileSync('group', `${process.pid} ${group}\n`);
if (fs.existsSync('grandchild')) {
  const grandchild = spawn('sleep', ['1000'], { stdio: 'ignore' });
  fs.writeFileSync('grandchild.pid', `${grandchild.pid}\n`);
}
const pause = new Int32Array(new SharedArrayBuffer(4));
for (let index = 0; fs.existsSync(`out.${index}`); ++index) {
  fs.writeSync(1, fs.readFileSync(`out.${index}`));
  Atomics.wait(pause, 0, 0, 50);
}
if (fs.existsSync('err')) fs.writeSync(2, fs.readFileSync('err'));
const [how, code] = fs.readFileSync('end', 'utf8').split(/\s+/);
if (how === 'exit') process.exit(Number(code));
if (how === 'kill') process.kill(process.pid, Number(code));
setInterval(() => {}, 1000);
