// pendra-sensors --describe, end to end: on the machine the tests run on, on
// each Linux fixture tree and on each example machine, the description passes
// the schema and the loader and replays to the describing run's snapshot,
// byte for byte, with identifying values kept and replaced. A redacted
// description holds none of them; outputs that cannot be written leave no
// file behind.
// Usage: PENDRA_SENSORS=<pendra-sensors> PENDRA_BACKEND=<linux|darwin|none> node --test describe.test.mjs
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import {
  closeSync,
  existsSync,
  mkdtempSync,
  openSync,
  readdirSync,
  readFileSync,
  rmSync,
  statSync,
  writeFileSync,
} from 'node:fs';
import { hostname, networkInterfaces, tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import Ajv2020 from 'ajv/dist/2020.js';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const sensors = process.env.PENDRA_SENSORS;
const ajv = new Ajv2020({ allErrors: true, strict: true, strictRequired: false });
const validate = ajv.compile(JSON.parse(readFileSync(join(root, 'docs', 'machine-description.schema.json'), 'utf8')));

const dir = mkdtempSync(join(tmpdir(), 'pendra-describe-'));
after(() => rmSync(dir, { recursive: true, force: true }));

// The environment of a run on one machine, without the tester's own choices.
const env = (machine) => {
  const e = { ...process.env };
  delete e.PENDRA_MACHINE;
  delete e.PENDRA_LINUX_ROOT;
  delete e.PENDRA_SMC_STATE;
  delete e.PENDRA_SMC_TRACE;
  return { ...e, ...machine };
};
const run = (args, machine, options = {}) => spawnSync(sensors, args, { env: env(machine), encoding: 'utf8', ...options });

const machines = [{ name: 'this machine', env: {} }];
if (process.env.PENDRA_BACKEND === 'linux') {
  const fixtures = join(root, 'tests', 'linux', 'fixtures');
  for (const tree of readdirSync(fixtures).sort())
    machines.push({ name: `tree ${tree}`, env: { PENDRA_LINUX_ROOT: join(fixtures, tree) } });
}
for (const file of readdirSync(join(root, 'examples', 'machines')).filter((f) => f.endsWith('.json')).sort())
  machines.push({ name: `example ${file}`, env: { PENDRA_MACHINE: join(root, 'examples', 'machines', file) } });

// Describes, checks the description, replays it: the row of the table.
let serial = 0;
const roundTrip = (machine, extra) => {
  const n = ++serial;
  const description = join(dir, `d${n}.json`);
  const snapshot = join(dir, `s${n}.json`);
  const described = run(['--describe', description, '--snapshot', snapshot, ...extra], machine.env);
  assert.equal(described.status, 0, `${machine.name}: ${described.stderr}`);
  assert.equal(described.stderr, '', machine.name);
  // Kept, it is the owner's alone; redacted, anyone's to read.
  const mode = statSync(description).mode & 0o777;
  assert.equal(mode, extra.includes('--keep-identity') ? 0o600 : 0o644, `${machine.name}: mode ${mode.toString(8)}`);
  const text = readFileSync(description, 'utf8');
  const schema = validate(JSON.parse(text));
  assert.ok(schema, `${machine.name}: ${ajv.errorsText(validate.errors)}`);
  const replayed = run([], { PENDRA_MACHINE: description });
  assert.equal(replayed.status, 0, `${machine.name}: the loader refused it: ${replayed.stderr}`);
  const line = readFileSync(snapshot, 'utf8');
  return { text, line, same: replayed.stdout === line, replayed: replayed.stdout };
};

const rows = [];
after(() => {
  const width = Math.max(...rows.map((r) => r[0].length));
  console.log(`\n${'machine'.padEnd(width)}  mode      schema  loader  replay`);
  for (const [name, mode, same] of rows) console.log(`${name.padEnd(width)}  ${mode.padEnd(8)}  pass    pass    ${same ? 'same bytes' : 'DIFFERENT'}`);
});

test('every machine described replays to its own snapshot, kept and redacted', async (t) => {
  for (const machine of machines) {
    for (const [mode, extra] of [['kept', ['--keep-identity']], ['redacted', []], ['fan keys', ['--fan-keys']]]) {
      await t.test(`${machine.name}, ${mode}`, () => {
        const r = roundTrip(machine, extra);
        rows.push([machine.name, mode, r.same]);
        assert.equal(r.replayed, r.line, `${machine.name}, ${mode}: the replay differs`);
        assert.equal(r.line.split('\n').length, 2);
      });
    }
  }
});

// The values a kept description holds that identify the machine.
const identifying = (kept) => {
  const d = JSON.parse(kept);
  const values = [];
  if (d.wifi?.ssid) values.push(d.wifi.ssid);
  const addresses = JSON.stringify(d.networkStore ?? {}).match(/\b\d{1,3}(\.\d{1,3}){3}\b/g) ?? [];
  values.push(...addresses.filter((a) => !a.startsWith('127.') && !a.startsWith('255.') && a !== '0.0.0.0'));
  return values;
};

test('a redacted description holds none of the identifying values the kept one holds', async (t) => {
  for (const machine of machines) {
    await t.test(machine.name, () => {
      const kept = roundTrip(machine, ['--keep-identity']);
      const redacted = roundTrip(machine, []);
      const values = identifying(kept.text);
      if (machine.name === 'this machine') {
        // Two letters are part of too many other words to be replaced.
        if (hostname().length >= 3) values.push(hostname());
        for (const list of Object.values(networkInterfaces()))
          for (const a of list) if (!a.internal) values.push(a.address);
      }
      for (const v of values) {
        assert.ok(!redacted.text.includes(v), `${machine.name}: the description holds ${v}`);
        assert.ok(!redacted.line.includes(v), `${machine.name}: the snapshot holds ${v}`);
      }
    });
  }
});

// A machine with identifying values wherever the collector reads.
const personal = {
  sysctl: { 'hw.model': 'Mac14,9', 'kern.hostname': 'alices-macbook.lan' },
  registry: [
    {
      class: 'AppleSmartBattery',
      properties: {
        Voltage: 12000,
        InstantAmperage: -1000,
        Serial: 'F8Y1234ABCD',
        BatterySerialNumber: { $data: 'd8650a0b0c0d' },
        IOMACAddress: { $data: 'a1b2c3d4e5f6' },
        'Owner UUID': '1B4E28BA-2FA1-11D2-883F-0016D3CCA427',
        Note: 'seen at fe80::1c2a:3bff:fe4d:5e6f and 10.1.2.3 from aa:bb:cc:11:22:33 by alice on alices-macbook',
      },
    },
  ],
  networkStore: {
    'State:/Network/Global/IPv4': { PrimaryInterface: 'en0', Router: '10.0.0.1' },
    'State:/Network/Interface/en0/IPv4': { Addresses: ['10.0.0.23'], SubnetMasks: ['255.255.255.0'] },
  },
  wifi: { powerOn: true, name: 'en0', ssid: "Alice's Home", rssi: -50, channel: { number: 6, bandCode: 1 } },
  powerSources: [
    {
      description: {
        Type: 'InternalBattery',
        'Current Capacity': 80,
        'Hardware Serial Number': 'D865432ABC',
        Name: 'alices-macbook battery',
      },
    },
  ],
};
const personalValues = [
  'alices-macbook',
  'F8Y1234ABCD',
  'd8650a0b0c0d',
  'a1b2c3d4e5f6',
  '1B4E28BA-2FA1-11D2-883F-0016D3CCA427',
  'fe80::1c2a:3bff:fe4d:5e6f',
  '10.1.2.3',
  'aa:bb:cc:11:22:33',
  '10.0.0.1',
  '10.0.0.23',
  "Alice's Home",
  'D865432ABC',
  'alice',
];

test('names, serials, hardware ids and addresses are replaced in every field, the same value alike', () => {
  const file = join(dir, 'personal.json');
  writeFileSync(file, JSON.stringify(personal));
  const machine = { name: 'personal', env: { PENDRA_MACHINE: file, USER: 'alice' } };
  const r = roundTrip(machine, []);
  assert.equal(r.replayed, r.line);
  const lower = r.text.toLowerCase();
  for (const v of personalValues) assert.ok(!lower.includes(v.toLowerCase()), `the description holds ${v}:\n${r.text}`);
  const d = JSON.parse(r.text);
  assert.equal(d.wifi.ssid, 'network-1');
  assert.equal(d.networkStore['State:/Network/Global/IPv4'].Router, '240.0.0.2');
  assert.deepEqual(d.networkStore['State:/Network/Interface/en0/IPv4'].SubnetMasks, ['255.255.255.0']);
  const battery = d.registry[0].properties;
  assert.match(battery.Serial, /^serial-\d$/);
  assert.equal(battery.IOMACAddress.$data.length, 12, 'bytes keep their length');
  assert.equal(battery.Voltage, 12000, 'readings stay');
  assert.match(d.powerSources[0].description.Name, /^host-\d battery$/);
  const s = JSON.parse(r.line);
  assert.equal(s.network.ssid, 'network-1');
  assert.equal(s.network.ip, '240.0.0.3');
  assert.equal(s.network.router, '240.0.0.2');
  // Kept, every value is there as it was.
  const kept = roundTrip(machine, ['--keep-identity']);
  for (const v of ['F8Y1234ABCD', "Alice's Home", '10.0.0.23', 'alices-macbook battery']) assert.ok(kept.text.includes(v), v);
});

test('standard output: the description alone, and one output per stream', () => {
  const example = { PENDRA_MACHINE: join(root, 'examples', 'machines', 'macbook-pro-m2.json') };
  const plain = run(['--describe'], example);
  assert.equal(plain.status, 0, plain.stderr);
  assert.ok(validate(JSON.parse(plain.stdout)));
  const snapshot = join(dir, 'stdout-snapshot.json');
  const dash = run(['--describe', '-', '--snapshot', snapshot], example);
  assert.equal(dash.status, 0, dash.stderr);
  assert.ok(validate(JSON.parse(dash.stdout)));
  assert.equal(readFileSync(snapshot, 'utf8').split('\n').length, 2);
  const both = run(['--describe', '--snapshot', '-'], example);
  assert.equal(both.status, 2);
  assert.match(both.stderr, /^pendra-sensors: --describe and --snapshot: both on standard output[^\n]*\n$/);
});

// One line on standard error, a failure status, nothing left in the folder.
const failsCleanly = (r, folder, before) => {
  assert.equal(r.status, 1, r.stderr);
  assert.equal(r.stderr.split('\n').length, 2, r.stderr);
  assert.match(r.stderr, /^pendra-sensors: /);
  if (folder) assert.deepEqual(readdirSync(folder).sort(), before);
};

test('an output that cannot be written: one line, status 1, no file half written', async (t) => {
  const example = { PENDRA_MACHINE: join(root, 'examples', 'machines', 'imac-intel.json') };
  await t.test('a folder that does not exist', () => {
    failsCleanly(run(['--describe', join(dir, 'missing', 'd.json')], example));
    assert.ok(!existsSync(join(dir, 'missing')));
  });
  await t.test('a path naming a folder', () => {
    const folder = mkdtempSync(join(dir, 'folder-'));
    failsCleanly(run(['--describe', `${folder}/`], example), folder, []);
  });
  await t.test('a full disk, as a file size limit gives it', () => {
    const folder = mkdtempSync(join(dir, 'full-'));
    const target = join(folder, 'd.json');
    writeFileSync(target, 'the description before\n');
    // Writes past 1 KiB fail (with the signal ignored) as they fail on a full disk.
    const r = spawnSync('/bin/sh', ['-c', `ulimit -f 1; trap '' XFSZ; exec "$0" --describe "$1"`, sensors, target], {
      env: env(example),
      encoding: 'utf8',
    });
    failsCleanly(r, folder, ['d.json']);
    assert.equal(readFileSync(target, 'utf8'), 'the description before\n', 'the old file stays whole');
  });
  await t.test('standard output on a full device', () => {
    const full = openSync('/dev/full', 'w');
    try {
      failsCleanly(run(['--describe'], example, { stdio: ['ignore', full, 'pipe'] }));
    } finally {
      closeSync(full);
    }
  });
});
