// Runs secretlint's recommended rules over texts, for comparison with our own detector rules.
//
//   node scan.mjs < texts.json
//
// stdin: a JSON array of texts. stdout: a JSON array with, for each text, {"findings": the
// distinct "<rule>/<message id>" names secretlint reported, sorted; "ms": the time linting took}.

import { performance } from "node:perf_hooks";
import { lintSource } from "@secretlint/core";
import { creator as preset } from "@secretlint/secretlint-rule-preset-recommend";

const config = { rules: [{ id: "@secretlint/secretlint-rule-preset-recommend", rule: preset }] };
let input = "";
for await (const chunk of process.stdin) input += chunk;
const texts = JSON.parse(input);
const results = [];
for (const content of texts) {
  const started = performance.now();
  const result = await lintSource({
    source: { filePath: "clipboard.txt", content, contentType: "text" },
    options: { config, noPhysicFilePath: true },
  });
  const ms = performance.now() - started;
  const names = result.messages.map(
    (m) => `${m.ruleId.replace("@secretlint/secretlint-rule-", "")}/${m.messageId}`,
  );
  results.push({ findings: [...new Set(names)].sort(), ms });
}
process.stdout.write(JSON.stringify(results));
