// Node's WHATWG URL and URLSearchParams as the reference for our URL code.
//   stdin:  {"urls": [text...], "forms": [[[name, value]...]...],
//            "builds": [{"url": text, "pairs": [[name, value]...]}...],
//            "relatives": [{"base": href, "input": text}...], "hosts": [text...]}
//   stdout: {"urls": [href or null...], "forms": [text...], "builds": [href or null...],
//            "relatives": [href or null...], "hosts": [host or null...]}
// A build appends the pairs to the URL's query as the authorisation address does.
'use strict';
const fs = require('fs');

const input = JSON.parse(fs.readFileSync(0, 'utf8'));
const parse = (text) => {
  try {
    return new URL(text);
  } catch {
    return null;
  }
};
const resolve = (text, base) => {
  try {
    return new URL(text, base).href;
  } catch {
    return null;
  }
};
// The host parser alone, as the host of an http URL with nothing else in it.
const host = (text) => {
  if (text === '' || /[/?#@:\\]/.test(text.replace(/^\[.*\]$/, ''))) return null;
  const parsed = parse('http://' + text + '/');
  return parsed ? parsed.hostname : null;
};
const output = {
  urls: input.urls.map((text) => (parse(text) ? parse(text).href : null)),
  forms: input.forms.map((pairs) => new URLSearchParams(pairs).toString()),
  builds: input.builds.map(({url, pairs}) => {
    const parsed = parse(url);
    if (!parsed) return null;
    const added = new URLSearchParams(pairs).toString();
    const existing = parsed.search.slice(1);
    parsed.search = existing ? existing + '&' + added : added;
    return parsed.href;
  }),
  relatives: (input.relatives || []).map(({base, input: text}) => resolve(text, base)),
  hosts: (input.hosts || []).map(host),
};
process.stdout.write(JSON.stringify(output));
