// The built add-on in its package folder, loaded as the host loads it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { spawnSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { packageDir, scenario } from './scenario.mjs';

const feed = 'https://updates.example.com/appcast.xml';
const publicKeyLine =
  '[auren-bridge] publicEdKey was supplied but Info.plist has no AUPublicEDKey; Auren has no supported runtime ' +
  'setter for it \u2014 the key must be baked into the signed Info.plist at package time.';
const cycleDone = '[auren-bridge] update cycle finished with no error (no update found or update path taken)';
const checkLine = (autoAccept, canBegin, active) =>
  `[auren-bridge] checkForUpdates: autoAccept=${autoAccept} canBeginCheck=${canBegin} isSessionActive=${active}`;

test('exports the four functions in order, each without a name', () => {
  const { result } = scenario(`
    report(Object.entries(bridge).map(([key, f]) => [key, typeof f, f.name]));
  `);
  assert.deepEqual(result, [
    ['init', 'function', ''],
    ['checkForUpdates', 'function', ''],
    ['installUpdateNow', 'function', ''],
    ['setAutomaticChecks', 'function', ''],
  ]);
});

test('argument errors are TypeErrors with their exact texts, and change nothing', () => {
  const { result, events, log } = scenario(`
    const thrown = (call) => { try { call(); return null; } catch (e) { return [e.constructor.name, e.message]; } };
    report({
      init: [thrown(() => bridge.init()), thrown(() => bridge.init('https://x.example/')), thrown(() => bridge.init(7)),
             thrown(() => bridge.init(null))],
      automatic: [thrown(() => bridge.setAutomaticChecks()), thrown(() => bridge.setAutomaticChecks(1)),
                  thrown(() => bridge.setAutomaticChecks('true'))],
    });
  `);
  const initError = ['TypeError', 'init(options) requires an options object'];
  const automaticError = ['TypeError', 'setAutomaticChecks(enabled) requires a boolean'];
  assert.deepEqual(result, { init: Array(4).fill(initError), automatic: Array(3).fill(automaticError) });
  assert.deepEqual(events, []);
  assert.deepEqual(log, []);
});

test('calls before init do nothing', () => {
  const { result, events, log } = scenario(`
    report([bridge.checkForUpdates(), bridge.installUpdateNow(), bridge.setAutomaticChecks(false)]);
  `);
  assert.deepEqual(result, [null, null, null]);
  assert.deepEqual(events, []);
  assert.deepEqual(log, []);
});

// The feed override as the stand-in saw it, for one init's options and bundle.
const overrideFor = (optionsSource, info = {}) => {
  const run = scenario(`report(bridge.init(${optionsSource}));`, { info });
  assert.equal(run.result, true);
  assert.equal(run.named('startUpdating').length, 1);
  return { urls: run.named('overrideFeedUrl').map((e) => e.url), log: run.log };
};

test('feed URL options', async (t) => {
  const cases = [
    { name: 'an https appcastUrl is the feed', options: `{ appcastUrl: '${feed}' }`, urls: [feed] },
    {
      name: 'a function serves as options',
      options: `Object.assign(() => {}, { appcastUrl: '${feed}' })`,
      urls: [feed],
    },
    { name: 'an inherited appcastUrl counts', options: `Object.create({ appcastUrl: '${feed}' })`, urls: [feed] },
    { name: 'an appcastUrl that is not a string is absent', options: '{ appcastUrl: 42 }', urls: [] },
    { name: 'an empty options object sets no feed', options: '{}', urls: [] },
    { name: 'an invalid URL is dropped silently', options: `{ appcastUrl: 'not a url' }`, urls: [] },
    {
      name: "the bundle's feed wins over appcastUrl",
      options: `{ appcastUrl: '${feed}' }`,
      info: { AUFeedURL: 'https://bundle.example.com/appcast.xml' },
      urls: [],
    },
    {
      name: 'a feed that is not https is refused with a line',
      options: `{ appcastUrl: 'http://updates.example.com/appcast.xml' }`,
      urls: [],
      log: ['[auren-bridge] appcastUrl ignored: the feed must be an https URL'],
    },
    {
      name: 'a feed without a scheme is refused with a line',
      options: `{ appcastUrl: 'updates.example.com/appcast.xml' }`,
      urls: [],
      log: ['[auren-bridge] appcastUrl ignored: the feed must be an https URL'],
    },
    {
      name: 'an https URL without a host is refused with its own line',
      options: `{ appcastUrl: 'https:///appcast.xml' }`,
      urls: [],
      log: ['[auren-bridge] appcastUrl ignored: the feed URL names no host'],
    },
    { name: 'a malformed https URL is dropped silently', options: `{ appcastUrl: 'https://a.example:8a/' }`, urls: [] },
    { name: 'a string is cut at a NUL', options: `{ appcastUrl: '${feed}\\0 evil' }`, urls: [feed] },
    { name: 'a null AUFeedURL is no feed', options: `{ appcastUrl: '${feed}' }`, info: { AUFeedURL: null }, urls: [feed] },
    {
      name: 'a damaged dictionary is an empty one',
      options: `{ appcastUrl: '${feed}' }`,
      info: '\u0000\u00ff{"AUFeedURL": ',
      urls: [feed],
    },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      assert.deepEqual(overrideFor(c.options, c.info), { urls: c.urls, log: c.log ?? [] });
    });
  }
});

test('publicEdKey logs its line once when the bundle lacks the key, and the updater still starts', () => {
  assert.deepEqual(overrideFor(`{ publicEdKey: 'a2V5' }`).log, [publicKeyLine]);
  assert.deepEqual(overrideFor(`{ publicEdKey: 'a2V5' }`, { AUPublicEDKey: 'a2V5' }).log, []);
  assert.deepEqual(overrideFor(`{ publicEdKey: 7 }`).log, []);
});

test('a second init returns true at once, logs nothing and keeps the first feed', () => {
  const run = scenario(`
    const first = bridge.init({ appcastUrl: '${feed}' });
    report([first, bridge.init({ appcastUrl: 'https://other.example.com/', publicEdKey: 'a2V5' })]);
  `);
  assert.deepEqual(run.result, [true, true]);
  assert.deepEqual(run.named('overrideFeedUrl').map((e) => e.url), [feed]);
  assert.equal(run.named('startUpdating').length, 1);
  assert.deepEqual(run.log, []);
});

test('a failed start returns false, leaves nothing running, and a later init succeeds', () => {
  const run = scenario(
    `
    const failed = bridge.init({ appcastUrl: '${feed}' });
    bridge.checkForUpdates();
    bridge.setAutomaticChecks(true);
    const checksAfterFailure = events().filter((e) => e.event !== 'overrideFeedUrl' && e.event !== 'startUpdating');
    delete process.env.AUREN_STANDIN_START;
    report({ failed, checksAfterFailure, later: bridge.init({}) });
  `,
    { env: { AUREN_STANDIN_START: 'fail' } },
  );
  assert.deepEqual(run.result, { failed: false, checksAfterFailure: [], later: true });
  assert.deepEqual(
    run.named('startUpdating').map((e) => e.started),
    [false, true],
  );
  assert.deepEqual(run.log, [
    '[auren-bridge] startUpdating failed: The updater could not be started (stand-in told to fail).',
  ]);
});

// A framework text holding a line feed must not write a second line that
// passes for one of the add-on's own: control characters are escaped, C1
// (a next-line U+0085, a terminal's U+009B) as C0; U+00A0 is text.
test('framework texts are written on one line whatever they hold', async (t) => {
  const forged = 'disk full\n' + cycleDone + '\r\u001b[2K\u007f\u0085' + cycleDone + '\u009b2K\u0080\u009f\u00a0';
  const escaped = 'disk full\\x0a' + cycleDone + '\\x0d\\x1b[2K\\x7f\\x85' + cycleDone + '\\x9b2K\\x80\\x9f\u00a0';
  const cases = [
    { name: 'an exception reason', env: { AUREN_STANDIN_THROW: 'startUpdating' }, body: 'bridge.init({});',
      log: [`[auren-bridge] init threw: ${escaped}`] },
    { name: 'an error of a failed start', env: { AUREN_STANDIN_START: 'fail' }, body: 'bridge.init({});',
      log: [`[auren-bridge] startUpdating failed: ${escaped}`] },
    {
      name: 'errors of a check',
      env: { AUREN_STANDIN_FINDS: 'error' },
      body: "bridge.init({}); bridge.checkForUpdates(); await until((e) => e.some((x) => x.event === 'standard.onUpdaterError'));",
      log: [checkLine(0, 1, 0), `[auren-bridge] update check aborted: ${escaped}`,
            `[auren-bridge] update cycle finished with error: ${escaped}`],
    },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const run = scenario(c.body, { env: { ...c.env, AUREN_STANDIN_REASON: forged } });
      assert.deepEqual(run.log, c.log);
    });
  }
});

test('exceptions of the framework are logged and never reach JavaScript', async (t) => {
  await t.test('during init: false, and a later init succeeds', () => {
    const run = scenario(
      `
      const failed = bridge.init({});
      process.env.AUREN_STANDIN_THROW = '';
      report([failed, bridge.init({})]);
    `,
      { env: { AUREN_STANDIN_THROW: 'startUpdating' } },
    );
    assert.deepEqual(run.result, [false, true]);
    assert.deepEqual(run.log, ['[auren-bridge] init threw: stand-in told to throw in startUpdating']);
  });
  await t.test('during a check and while switching scheduled checks', () => {
    const run = scenario(
      `
      bridge.init({});
      process.env.AUREN_STANDIN_THROW = 'beginCheck,setScheduledChecks';
      report([bridge.installUpdateNow(), bridge.setAutomaticChecks(true)]);
    `,
    );
    assert.deepEqual(run.result, [null, null]);
    assert.deepEqual(run.log, [
      checkLine(1, 1, 0),
      '[auren-bridge] checkForUpdates threw: stand-in told to throw in beginCheck',
      '[auren-bridge] setAutomaticChecks threw: stand-in told to throw in setScheduledChecks',
    ]);
  });
  await t.test('during installUpdateNow: the flag is cleared, so the check in progress shows its update', () => {
    const run = scenario(
      `
      bridge.init({});
      bridge.checkForUpdates();
      process.env.AUREN_STANDIN_THROW = 'beginCheck';
      bridge.installUpdateNow();
      await until((e) => e.some((x) => x.event === 'reply'));
    `,
      { env: { AUREN_STANDIN_FINDS: 'update' } },
    );
    assert.equal(run.named('standard.onUpdateFound').length, 1);
    assert.deepEqual(run.named('reply').map((e) => e.choice), [2]);
    assert.deepEqual(run.log, [
      checkLine(0, 1, 0),
      checkLine(1, 0, 1),
      '[auren-bridge] checkForUpdates threw: stand-in told to throw in beginCheck',
      cycleDone,
    ]);
  });
});

test('a host failure while reading an option is thrown, and init goes on', () => {
  const run = scenario(`
    let thrown;
    try { bridge.init({ get appcastUrl() { throw new Error('getter failed'); } }); } catch (e) { thrown = e.message; }
    const startedByFirst = events().some((e) => e.event === 'startUpdating');
    report({ thrown, startedByFirst, again: bridge.init({}) });
  `);
  assert.deepEqual(run.result, { thrown: 'getter failed', startedByFirst: true, again: true });
  assert.equal(run.named('startUpdating').length, 1);
  assert.deepEqual(run.named('overrideFeedUrl'), []);
});

// The calls after a successful init, run until the found update is answered.
const untilAnswered = (calls, finds) =>
  scenario(
    `
    bridge.init({});
    ${calls}
    await until((e) => e.some((x) => x.event === 'reply'));
  `,
    { env: { AUREN_STANDIN_FINDS: finds } },
  );

test('installUpdateNow accepts the found update without the standard driver seeing it', () => {
  const run = untilAnswered('bridge.installUpdateNow();', 'update');
  assert.deepEqual(run.named('reply').map((e) => e.choice), [1]);
  assert.deepEqual(run.named('standard.onUpdateFound'), []);
  assert.ok(run.events.every((e) => e.mainThread));
  assert.deepEqual(run.log, [
    checkLine(1, 1, 0),
    '[auren-bridge] auto-accepting found update (install now path)',
    cycleDone,
  ]);
});

test('checkForUpdates shows what the check finds', async (t) => {
  const cases = [
    { finds: 'update', standard: ['onUserCheckStarted', 'onUpdateFound', 'onDismissInstallation'], log: [cycleDone] },
    {
      finds: 'nothing',
      standard: ['onUserCheckStarted', 'onUpdateNotFound'],
      log: ['[auren-bridge] update cycle finished with error: No update is available (stand-in).'],
    },
    {
      finds: 'error',
      standard: ['onUserCheckStarted', 'onUpdaterError'],
      log: [
        '[auren-bridge] update check aborted: The update feed could not be read (stand-in).',
        '[auren-bridge] update cycle finished with error: The update feed could not be read (stand-in).',
      ],
    },
  ];
  for (const c of cases) {
    await t.test(c.finds, () => {
      const run = scenario(
        `
        bridge.init({});
        bridge.checkForUpdates('ignored', 1);
        await until((e) => e.some((x) => x.event === 'standard.${c.standard.at(-1)}'));
      `,
        { env: { AUREN_STANDIN_FINDS: c.finds } },
      );
      const standard = run.events.filter((e) => e.event.startsWith('standard.')).map((e) => e.event.slice(9));
      assert.deepEqual(standard, c.standard);
      assert.deepEqual(run.log, [checkLine(0, 1, 0), ...c.log]);
    });
  }
});

test('installUpdateNow shows an information-only update', () => {
  const run = untilAnswered('bridge.installUpdateNow();', 'information');
  assert.deepEqual(
    run.named('standard.onUpdateFound').map((e) => e.informationOnly),
    [true],
  );
  assert.deepEqual(run.named('reply').map((e) => e.choice), [2]);
  assert.deepEqual(run.log, [checkLine(1, 1, 0), cycleDone]);
});

test('checkForUpdates after installUpdateNow clears the flag before anything is found', () => {
  const run = untilAnswered('bridge.installUpdateNow(); bridge.checkForUpdates();', 'update');
  assert.equal(run.named('standard.onUpdateFound').length, 1);
  assert.deepEqual(run.named('reply').map((e) => e.choice), [2]);
  assert.deepEqual(run.log, [checkLine(1, 1, 0), checkLine(0, 0, 1), cycleDone]);
});

test('setAutomaticChecks passes the boolean on', () => {
  const run = scenario(`
    bridge.init({});
    report([bridge.setAutomaticChecks(true), bridge.setAutomaticChecks(false)]);
  `);
  assert.deepEqual(run.result, [null, null]);
  assert.deepEqual(run.named('setScheduledChecks').map((e) => e.enabled), [true, false]);
  assert.deepEqual(run.log, []);
});

test('init from a worker runs on the main thread, and the worker waits for it', () => {
  const run = scenario(`
    const worker = new Worker(\`
      const { parentPort } = require('node:worker_threads');
      const bridge = require(process.env.AUREN_BRIDGE_PACKAGE);
      const result = bridge.init({ appcastUrl: '${feed}' });
      parentPort.postMessage({ result, startsSeen: require('node:fs').readFileSync(process.env.AUREN_STANDIN_RECORD, 'utf8') });
    \`, { eval: true, execArgv: [] });
    const [message] = await once(worker, 'message');
    report({ result: message.result, recordedBeforeReturn: message.startsSeen.includes('startUpdating') });
  `);
  assert.deepEqual(run.result, { result: true, recordedBeforeReturn: true });
  assert.deepEqual(
    run.events.map((e) => [e.event, e.mainThread]),
    [
      ['overrideFeedUrl', true],
      ['startUpdating', true],
    ],
  );
});

// The main thread is held in Atomics.wait while the worker calls: the three
// calls return at once, and their work runs once the main thread is free,
// in the order submitted.
test('the other three calls from a worker do not wait for the main thread', () => {
  const run = scenario(`
    bridge.init({});
    const flag = new Int32Array(new SharedArrayBuffer(4));
    const worker = new Worker(\`
      const { workerData } = require('node:worker_threads');
      const bridge = require(process.env.AUREN_BRIDGE_PACKAGE);
      bridge.setAutomaticChecks(true);
      bridge.installUpdateNow();
      bridge.checkForUpdates();
      Atomics.store(workerData, 0, 1);
      Atomics.notify(workerData, 0);
    \`, { eval: true, execArgv: [], workerData: flag });
    const exited = once(worker, 'exit');
    const woke = Atomics.wait(flag, 0, 0, 10000);
    const ranWhileHeld = events().filter((e) => e.event !== 'startUpdating').length;
    await until((e) => e.filter((x) => x.event === 'beginCheck').length === 2);
    await exited;
    report({ woke, ranWhileHeld });
  `);
  assert.deepEqual(run.result, { woke: 'ok', ranWhileHeld: 0 });
  assert.deepEqual(
    run.events.slice(0, 4).map((e) => [e.event, e.mainThread]),
    [
      ['startUpdating', true],
      ['setScheduledChecks', true],
      ['beginCheck', true],
      ['beginCheck', true],
    ],
  );
  assert.deepEqual(run.log.slice(0, 2), [checkLine(1, 1, 0), checkLine(0, 0, 1)]);
});

// Only init says so: the other three do nothing before an init succeeded.
test('a worker cannot hand work over when the main thread never loaded the module', () => {
  const run = scenario(
    `
    const worker = new Worker(\`
      const { parentPort } = require('node:worker_threads');
      const bridge = require(process.env.AUREN_BRIDGE_PACKAGE);
      const result = bridge.init({});
      bridge.checkForUpdates();
      bridge.installUpdateNow();
      bridge.setAutomaticChecks(true);
      parentPort.postMessage(result);
    \`, { eval: true, execArgv: [] });
    const [result] = await once(worker, 'message');
    report(result);
  `,
    { load: false },
  );
  assert.equal(run.result, false);
  assert.deepEqual(run.events, []);
  assert.deepEqual(run.log, [
    '[auren-bridge] no main thread takes work: load the module on the main thread first',
  ]);
});

// The module finds the framework only in the package's own vendor/ folder:
// not through LD_LIBRARY_PATH, not in the working directory, not in the
// system's folders, and not in a Frameworks folder above the package, which
// under a folder anyone may write to anyone could plant.
test('the framework is found in the package and nowhere else', async (t) => {
  const root = mkdtempSync(join(tmpdir(), 'auren-layout-'));
  const release = join(packageDir, 'build', 'Release');
  const framework = join(packageDir, 'vendor', 'libauren.so');
  const place = (from, ...to) => {
    mkdirSync(join(root, ...to.slice(0, -1)), { recursive: true });
    copyFileSync(from, join(root, ...to));
    return join(root, ...to);
  };
  // The module with its functions beside it, as the package holds them.
  const placeModule = (...to) => {
    place(join(release, 'auren_bridge_functions.so'), ...to.slice(0, -1), 'auren_bridge_functions.so');
    return place(join(release, 'auren_bridge.node'), ...to);
  };
  const loads = (modulePath, cwd, env = {}) => {
    const child = spawnSync(process.execPath, ['-e', `require(${JSON.stringify(modulePath)})`], {
      cwd,
      env: { ...process.env, ...env },
      encoding: 'utf8',
    });
    return child.status === 0 ? 'loads' : child.stderr.match(/[^\n]*libauren\.so[^\n]*/)?.[0];
  };
  try {
    const lone = placeModule('lone', 'build', 'Release', 'auren_bridge.node');
    await t.test('without the framework the module does not load, whatever the working directory holds', () => {
      const planted = join(root, 'planted');
      place(framework, 'planted', 'libauren.so');
      assert.match(loads(lone, planted), /libauren\.so: cannot open shared object file: not in .*\/lone\/build\/Release\/\.\.\/\.\.\/vendor$/);
    });
    await t.test('nor with a framework on LD_LIBRARY_PATH', () => {
      assert.match(loads(lone, root, { LD_LIBRARY_PATH: join(root, 'planted') }),
                   /libauren\.so: cannot open shared object file/);
    });
    await t.test("a library on LD_LIBRARY_PATH does not stand in for the package's own", () => {
      mkdirSync(join(root, 'garbage'));
      writeFileSync(join(root, 'garbage', 'libauren.so'), 'not a library');
      assert.equal(loads(join(packageDir, 'build', 'Release', 'auren_bridge.node'), root,
                         { LD_LIBRARY_PATH: join(root, 'garbage') }), 'loads');
    });
    // A package installed under a shared folder: the Frameworks folders six
    // and eight levels up are ordinary folders there, not an application's.
    const addon = ['node_modules', 'auren_bridge', 'build', 'Release', 'auren_bridge.node'];
    await t.test('a Frameworks folder six folders up is not used', () => {
      place(framework, 'shared', 'Contents', 'Frameworks', 'libauren.so');
      const m = placeModule('shared', 'Contents', 'Resources', 'app.asar.unpacked', ...addon);
      assert.match(loads(m, root), /libauren\.so: cannot open shared object file: not in .*\/vendor$/);
    });
    await t.test('nor one eight folders up', () => {
      place(framework, 'Deep', 'Frameworks', 'libauren.so');
      const m = placeModule('Deep', 'Contents', 'Resources', 'app', 'extra', 'levels', ...addon.slice(1));
      assert.match(loads(m, root), /libauren\.so: cannot open shared object file: not in .*\/vendor$/);
    });
    await t.test("with vendor/ and a planted Frameworks folder, vendor/'s is the one loaded", () => {
      place(framework, 'both', 'Contents', 'Resources', 'app.asar.unpacked', 'node_modules', 'auren_bridge', 'vendor', 'libauren.so');
      mkdirSync(join(root, 'both', 'Contents', 'Frameworks'));
      writeFileSync(join(root, 'both', 'Contents', 'Frameworks', 'libauren.so'), 'not a library');
      const m = placeModule('both', 'Contents', 'Resources', 'app.asar.unpacked', ...addon);
      assert.equal(loads(m, root), 'loads');
    });
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
});

// Two copies of the package in one process (two versions installed, one a
// nested dependency): the first to call init runs the process's updater,
// the other's init is refused with one line naming the first; and each
// copy's functions reach their own framework, as the loader's record of its
// bindings shows.
test('two copies in one process: one updater, each with its own framework', async (t) => {
  const root = mkdtempSync(join(tmpdir(), 'auren-copies-'));
  try {
    const copy = (...to) => {
      const dest = join(root, ...to);
      for (const file of ['package.json', 'index.mjs', 'index.d.ts', 'build/Release/auren_bridge.node',
                          'build/Release/auren_bridge_functions.so', 'vendor/libauren.so']) {
        mkdirSync(dirname(join(dest, file)), { recursive: true });
        copyFileSync(join(packageDir, file), join(dest, file));
      }
      return dest;
    };
    const first = copy('node_modules', 'auren_bridge');
    const nested = copy('node_modules', 'a-dependency', 'node_modules', 'auren_bridge');
    const image = (dir) => join(dir, 'build', 'Release', 'auren_bridge_functions.so');
    const refused = (owner) =>
      `[auren-bridge] init refused: another copy of the add-on runs the process's updater: ${image(owner)}`;
    const cases = [
      { name: 'the top-level copy first', order: [first, nested] },
      { name: 'the nested copy first', order: [nested, first] },
    ];
    for (const c of cases) {
      await t.test(c.name, () => {
        const bindings = join(root, 'bindings');
        const run = scenario(
          `
          const [a, b] = ${JSON.stringify(c.order)}.map((dir) => require(dir));
          report([a.init({}), b.init({}), a.init({}), b.init({ appcastUrl: '${feed}' })]);
          `,
          { load: false, env: { LD_DEBUG: 'bindings', LD_DEBUG_OUTPUT: bindings } },
        );
        assert.deepEqual(run.result, [true, false, true, false]);
        assert.equal(run.named('startUpdating').length, 1);
        assert.deepEqual(run.named('overrideFeedUrl'), []);
        assert.deepEqual(run.log, [refused(c.order[0]), refused(c.order[0])]);

        // "binding file A [0] to B [0]: normal symbol `name'", one file per process.
        const lines = readdirSync(root).filter((f) => f.startsWith('bindings.'))
          .flatMap((f) => readFileSync(join(root, f), 'utf8').split('\n'));
        for (const f of readdirSync(root).filter((f) => f.startsWith('bindings.'))) rmSync(join(root, f));
        const toFramework = lines.map((l) => l.match(/binding file (\S+) \[\d+\] to (\S+libauren\.so) \[\d+\]/)).filter(Boolean);
        for (const dir of c.order) {
          const own = toFramework.filter(([, from]) => from === image(dir)).map(([, , to]) => resolve(to));
          assert.ok(own.length > 0, `no binding of ${image(dir)} to a framework`);
          assert.deepEqual([...new Set(own)], [join(dir, 'vendor', 'libauren.so')]);
        }
      });
    }
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
});

// A worker waits in init for the main thread, which ends before its loop
// turns again: node joins the worker on the way out, so the worker must be
// let go, and the process ends at once either way. An init that comes once
// the host is exiting is refused at once too.
const exitingLine = '[auren-bridge] init refused: the host is exiting';
// process.exit() leaves node's own heap unfreed: a preloaded leak checker
// would report node's allocations, not the add-on's.
const runHost = (source) => {
  const env = { ...process.env, ASAN_OPTIONS: `${process.env.ASAN_OPTIONS ?? ''}:detect_leaks=0` };
  const child = spawnSync(process.execPath, ['-e', source], { encoding: 'utf8', env, timeout: 20000 });
  assert.equal(child.signal, null, 'the process had to be killed');
  return { ...child, log: child.stderr.split('\n').filter((l) => l.startsWith('[auren-bridge] ')) };
};

test('a host that ends while a worker waits in init exits at once', async (t) => {
  const ways = [
    { name: 'process.exit()', end: 'process.exit(0);', status: 0 },
    { name: 'an uncaught exception', end: "throw new Error('the host failed');", status: 1 },
  ];
  for (const way of ways) {
    await t.test(way.name, () => {
      const run = runHost(`
        const { Worker } = require('node:worker_threads');
        require(process.env.AUREN_BRIDGE_PACKAGE);
        const flag = new Int32Array(new SharedArrayBuffer(4));
        new Worker(\`
          const { workerData } = require('node:worker_threads');
          const bridge = require(process.env.AUREN_BRIDGE_PACKAGE);
          Atomics.store(workerData, 0, 1);
          Atomics.notify(workerData, 0);
          bridge.init({});
        \`, { eval: true, execArgv: [], workerData: flag });
        Atomics.wait(flag, 0, 0, 10000);
        Atomics.wait(flag, 0, 1, 200);
        ${way.end}
      `);
      assert.equal(run.status, way.status, run.stderr);
      assert.deepEqual(run.log, [exitingLine]);
    });
  }
});

test('an init from a worker once the host is exiting returns false at once', () => {
  const run = runHost(`
    const { Worker } = require('node:worker_threads');
    require(process.env.AUREN_BRIDGE_PACKAGE);
    const shared = new Int32Array(new SharedArrayBuffer(8));
    const worker = new Worker(\`
      const { parentPort, workerData } = require('node:worker_threads');
      const bridge = require(process.env.AUREN_BRIDGE_PACKAGE);
      parentPort.postMessage('loaded');
      Atomics.wait(workerData, 0, 0);
      Atomics.store(workerData, 1, bridge.init({}) ? 1 : 2);
      Atomics.notify(workerData, 1);
    \`, { eval: true, execArgv: [], workerData: shared });
    process.on('exit', () => {
      Atomics.store(shared, 0, 1);
      Atomics.notify(shared, 0);
      Atomics.wait(shared, 1, 0, 10000);
      process.stdout.write(String(shared[1]));
    });
    worker.on('message', () => process.exit(0));
  `);
  assert.equal(run.status, 0, run.stderr);
  assert.equal(run.stdout, '2');
  assert.deepEqual(run.log, [exitingLine]);
});

// The package as a host gets it: packed by npm, unpacked into node_modules.
// npm and tar are not ours to sanitize: they run without the preloaded runtimes.
const tool = (command, args, cwd) => {
  const { LD_PRELOAD, ...env } = process.env;
  const run = spawnSync(command, args, { cwd, env, encoding: 'utf8' });
  assert.equal(run.status, 0, `${command}: ${run.error ?? run.signal ?? ''} ${run.stderr}`);
  return run.stdout;
};
const npm = (args, cwd) => JSON.parse(tool('npm', [...args, '--json', '--loglevel=error'], cwd))[0];

test('the package folder holds the package and nothing else, and npm packs all of it', () => {
  const files = (dir, under = '') =>
    readdirSync(join(dir, under), { withFileTypes: true }).flatMap((entry) => {
      const path = under ? `${under}/${entry.name}` : entry.name;
      return entry.isDirectory() ? files(dir, path) : [path];
    });
  const expected = ['build/Release/auren_bridge.node', 'build/Release/auren_bridge_functions.so', 'index.d.ts', 'index.mjs', 'package.json', 'vendor/libauren.so'];
  assert.deepEqual(files(packageDir).sort(), expected);
  assert.deepEqual(npm(['pack', '--dry-run'], packageDir).files.map((f) => f.path).sort(), expected);
});

test('an installed package loads through import and through require, as one module with one updater', () => {
  const host = mkdtempSync(join(tmpdir(), 'auren-host-'));
  try {
    const packed = join(host, npm(['pack', '--pack-destination', host], packageDir).filename);
    const installed = join(host, 'node_modules', 'auren_bridge');
    mkdirSync(installed, { recursive: true });
    tool('tar', ['-xzf', packed, '-C', installed, '--strip-components=1']);
    const run = scenario(
      `
      const esm = await import('auren_bridge');
      const { init } = await import('auren_bridge');
      const cjs = require('auren_bridge');
      report({
        names: Object.keys(esm).sort(),
        same:
          esm.default === cjs &&
          init === cjs.init &&
          esm.setAutomaticChecks === cjs.setAutomaticChecks &&
          require('auren_bridge/build/Release/auren_bridge.node') === cjs,
        started: [init({ appcastUrl: '${feed}' }), cjs.init({})],
      });
    `,
      { load: false, cwd: host },
    );
    assert.deepEqual(run.result, {
      names: ['checkForUpdates', 'default', 'init', 'installUpdateNow', 'setAutomaticChecks'],
      same: true,
      started: [true, true],
    });
    assert.equal(run.named('startUpdating').length, 1);
    assert.deepEqual(run.named('overrideFeedUrl').map((e) => e.url), [feed]);
    assert.deepEqual(typeErrors(host), []);
  } finally {
    rmSync(host, { recursive: true, force: true });
  }
});

// The declarations as a TypeScript host meets them, from an ES module and
// from CommonJS, with node's own resolution of the package's exports.
function typeErrors(host) {
  // The compiler comes with the schema tests' locked packages.
  const schemaTests = join(dirname(fileURLToPath(import.meta.url)), '..', 'schema', 'package.json');
  const ts = createRequire(schemaTests)('typescript');
  const files = {
    'esm.mts': `
      import { init, setAutomaticChecks } from 'auren_bridge';
      import bridge from 'auren_bridge';
      const started: boolean = init({ appcastUrl: 'https://updates.example.com/appcast.xml' });
      init(() => {});
      setAutomaticChecks(started);
      bridge.checkForUpdates();
      // @ts-expect-error a boolean only
      setAutomaticChecks(1);
      // @ts-expect-error an options object
      init('https://updates.example.com/');
      // @ts-expect-error only the four functions
      bridge.quit();
    `,
    'cjs.cts': `
      import bridge = require('auren_bridge');
      const started: boolean = bridge.init({ publicEdKey: 'a2V5' });
      bridge.installUpdateNow();
      // @ts-expect-error appcastUrl is text
      bridge.init({ appcastUrl: 7 });
    `,
  };
  for (const [name, text] of Object.entries(files)) writeFileSync(join(host, name), text);
  const program = ts.createProgram(
    Object.keys(files).map((name) => join(host, name)),
    { module: ts.ModuleKind.NodeNext, moduleResolution: ts.ModuleResolutionKind.NodeNext, strict: true, noEmit: true, types: [] },
  );
  return ts
    .getPreEmitDiagnostics(program)
    .map((d) => `${d.file?.fileName ?? ''}: ${ts.flattenDiagnosticMessageText(d.messageText, ' ')}`);
}
