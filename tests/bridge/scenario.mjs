// Runs a piece of host code against the built add-on in a fresh node
// process: the add-on keeps one updater for the life of its process, so
// every scenario starts from a module that was just loaded.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const packageDir = process.env.AUREN_BRIDGE_PACKAGE;

// Available to every scenario: bridge (the loaded package), events() (what
// the stand-in framework recorded so far), until(predicate) (waits for the
// main loop to deliver), report(value) (the scenario's result).
const prelude = `
import { createRequire } from 'node:module';
import { readFileSync, existsSync } from 'node:fs';
import { Worker } from 'node:worker_threads';
import { once } from 'node:events';
const require = createRequire(import.meta.url);
const events = () => existsSync(process.env.AUREN_STANDIN_RECORD)
  ? readFileSync(process.env.AUREN_STANDIN_RECORD, 'utf8').split('\\n').filter(Boolean).map((l) => JSON.parse(l))
  : [];
const until = async (predicate) => {
  for (let i = 0; i < 2000; i++) {
    if (predicate(events())) return;
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
  throw new Error('the stand-in never got there: ' + predicate);
};
const report = (value) => process.stdout.write(JSON.stringify(value ?? null));
`;

const loadBridge = `const bridge = require(process.env.AUREN_BRIDGE_PACKAGE);\n`;

// info: the host application's information dictionary (text is written as
// it stands); env: more variables for the stand-in; load: false leaves
// loading the module to the body; cwd: where bare package names resolve.
export function scenario(body, { info = {}, env = {}, load = true, cwd } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'auren-bridge-'));
  try {
    const infoPath = join(dir, 'info.json');
    const recordPath = join(dir, 'record.jsonl');
    writeFileSync(infoPath, typeof info === 'string' ? info : JSON.stringify(info));
    const child = spawnSync(process.execPath, ['--input-type=module', '-e', prelude + (load ? loadBridge : '') + body], {
      env: { ...process.env, AUREN_HOST_INFO: infoPath, AUREN_STANDIN_RECORD: recordPath, ...env },
      cwd,
      encoding: 'utf8',
      timeout: 60000,
    });
    if (child.status !== 0) {
      throw new Error(`scenario failed (status ${child.status}, signal ${child.signal}):\n${child.stderr}`);
    }
    const events = existsSync(recordPath)
      ? readFileSync(recordPath, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l))
      : [];
    return {
      result: child.stdout ? JSON.parse(child.stdout) : undefined,
      log: child.stderr.split('\n').filter((l) => l.startsWith('[auren-bridge] ')),
      events,
      named: (name) => events.filter((e) => e.event === name),
    };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
