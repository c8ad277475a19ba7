// docs/machine-description.schema.json against the loader itself: every
// example machine passes both, and each damaged description below is refused
// by both, at the same place. The loader is pendra-sensors reading the file
// through PENDRA_MACHINE.
// Usage: PENDRA_SENSORS=<pendra-sensors> node --test machine_description.test.mjs
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import Ajv2020 from 'ajv/dist/2020.js';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const sensors = process.env.PENDRA_SENSORS;
// strictRequired is off: the schema's conditions name members that their
// enclosing object defines.
const ajv = new Ajv2020({ allErrors: true, strict: true, strictRequired: false });
const validate = ajv.compile(JSON.parse(readFileSync(join(root, 'docs', 'machine-description.schema.json'), 'utf8')));

const dir = mkdtempSync(join(tmpdir(), 'pendra-machine-schema-'));
after(() => rmSync(dir, { recursive: true, force: true }));

// pendra-sensors, once, on a description given as text.
const load = (name, text) => {
  const file = join(dir, `${name}.json`);
  writeFileSync(file, text);
  const run = spawnSync(sensors, [], { env: { ...process.env, PENDRA_MACHINE: file }, encoding: 'utf8' });
  return { file, status: run.status, out: run.stdout, err: run.stderr };
};

// Where the schema saw a problem, in the loader's notation (a.b[0].c),
// down to the member that is missing or not allowed.
const places = (errors) =>
  errors.map((e) => {
    const segments = e.instancePath
      .split('/')
      .slice(1)
      .map((s) => s.replaceAll('~1', '/').replaceAll('~0', '~'));
    const below = e.params.missingProperty ?? e.params.additionalProperty;
    if (below !== undefined) segments.push(below);
    return segments.map((s, i) => (/^\d+$/.test(s) ? `[${s}]` : i === 0 ? s : `.${s}`)).join('');
  });
const within = (outer, place) =>
  outer !== '' && place.startsWith(outer) && ['', '.', '['].includes(place.charAt(outer.length));

test('every example machine passes the schema and the loader', () => {
  const examples = readdirSync(join(root, 'examples', 'machines')).filter((f) => f.endsWith('.json'));
  assert.ok(examples.length > 0);
  for (const file of examples) {
    const text = readFileSync(join(root, 'examples', 'machines', file), 'utf8');
    assert.ok(validate(JSON.parse(text)), `${file}: ${ajv.errorsText(validate.errors)}`);
    const run = load(file.replace(/\.json$/, ''), text);
    assert.equal(run.status, 0, `${file}: ${run.err}`);
    assert.equal(run.out.split('\n').length, 2, file);
  }
});

// A description as an object, or as JSON text where a number must keep
// digits that a JavaScript number drops (the schema sees it as a double).
const asText = (description) => (typeof description === 'string' ? description : JSON.stringify(description));

// The limits, just inside: what the schema lets through, the loader must take.
const accepted = {
  Empty: {},
  SchemaAndDescription: { $schema: './machine-description.schema.json', description: 'a machine' },
  SysctlWidest: '{"sysctl": {"a": -9223372036854775808, "b": 18446744073709551615, "c": {"$hex": ""}}}',
  SysctlSwapDefaults: { sysctl: { 'vm.swapusage': { $swap: { total: 0, available: 0, used: 0 } } } },
  ProcessorsAtTheLimit: {
    hostStats: { processors: [{ count: 1024, user: 1e12, system: 0, idle: 0, start: { nice: 4294967295 } }] },
  },
  PageSizeLimits: { hostStats: { pageSize: 1073741824, loadAverage: [0, 0, 1000000] } },
  RegistryProperties: {
    registry: [
      {
        class: 'A',
        properties: {
          Statistics: { Bytes: { $counter: { start: 9e18, perSecond: 1e12, kind: 'double' } } },
          TwoMembers: { $uint: 1, other: 2 },
          List: [{ $data: '0aff' }, { inner: { $int: -1 } }],
        },
        children: [{ class: 'B' }],
      },
    ],
  },
  SmcTypesAtTheirLimits: {
    smc: {
      services: [],
      keys: {
        'F0Ac': { type: 'fpe2', value: 16383.75 },
        'TC0P': { type: 'sp78', value: -128 },
        'TC1P': { type: 'sp78', value: 127.99609375 },
        'FLT ': { type: 'flt ', value: -3.4e38 },
        'UI32': { type: 'ui32', value: 4294967295, size: 4 },
        'SI16': { type: 'si16', value: -32768 },
        'MSLD': { type: 'flag', value: 1 },
        'MSAL': { type: 'flag', value: 0, writable: true, lock: { attempts: 1000, delay: 3600 } },
        'RAW1': { type: 'ch8*', hex: '4a4b', size: 255 },
        'ZERO': { type: 'ui8 ', size: 0 },
      },
      fans: [{ autoRpm: 100000, rampRpmPerSec: 1 }],
    },
  },
  HidAbsentAndPresent: {
    hid: { sensors: [{ absent: true }, { absent: false, product: { $data: '4350' }, celsius: -273.15, period: 0.001 }] },
  },
  ThermalLimits: {
    smc: { keys: { F0Ac: { type: 'flt ', value: 1200 }, TC0P: { type: 'sp78', value: 30 } }, fans: [{ autoRpm: 1200 }] },
    hid: { sensors: [{ product: 'PMU tdie1' }] },
    thermal: {
      ambient: -50, start: 200, mass: 0.001, conductance: 10000, fanConductance: 0,
      heat: [{ at: 0, watts: 0 }, { at: 1e9, watts: 10000 }], keys: ['TC0P'], sensors: ['PMU tdie1'],
    },
  },
  VolumesRootAndNegative: { volumes: { '/': { available: -1 }, '/Volumes/A': {} } },
  PowerSourceDescriptionIsPlain: { powerSources: [{ description: { $uint: 5 } }, {}] },
  PowerSourceAsWritten: { powerSources: [{ asWritten: true, description: { Type: 'InternalBattery' } }] },
  ProcessLimits: '{"processes": [{"pid": -2147483648, "energyNj": 9223372036854775807}]}',
  ChannelStartLimit: { reportLibrary: { channels: [{ group: 'G', start: 9007199254740992, perSecond: 0 }] } },
  ProcessInfoStill: { processInfo: { uptimeSec: 1, uptimeGrows: false, distribution: 'Debian GNU/Linux 13 (trixie)' } },
  InterfaceWideCounters:
    '{"interfaces": [{"name": "eth0", "link": {"rxBytes64": 18446744073709551615, "txBytes64": 0, "rxPerSecond": 1}}]}',
};

test('descriptions at the limits pass the schema and the loader', async (t) => {
  for (const [name, description] of Object.entries(accepted)) {
    await t.test(name, () => {
      assert.ok(validate(JSON.parse(asText(description))), ajv.errorsText(validate.errors));
      const run = load(name, asText(description));
      assert.equal(run.status, 0, run.err);
    });
  }
});

// Each is refused by the loader with its place, and by the schema at that
// place or above it.
const refused = {
  UnknownSection: [{ smcs: {} }, 'smcs'],
  DescriptionNotText: [{ description: 5 }, 'description'],
  SchemaNotText: [{ $schema: 1 }, '$schema'],
  NullSection: [{ smc: null }, 'smc'],
  SysctlList: [{ sysctl: { 'hw.model': [1] } }, 'sysctl.hw.model'],
  SysctlFraction: [{ sysctl: { 'hw.ncpu': 1.5 } }, 'sysctl.hw.ncpu'],
  SysctlInt32TooLarge: [{ sysctl: { x: { $int32: 2147483648 } } }, 'sysctl.x.$int32'],
  SysctlUint32Negative: [{ sysctl: { x: { $uint32: -1 } } }, 'sysctl.x.$uint32'],
  SysctlHexOdd: [{ sysctl: { x: { $hex: 'abc' } } }, 'sysctl.x.$hex'],
  SysctlUnknownTag: [{ sysctl: { x: { $int16: 1 } } }, 'sysctl.x'],
  SwapIncomplete: [{ sysctl: { x: { $swap: { total: 1, available: 1 } } } }, 'sysctl.x.$swap.used'],
  SwapNegative: [{ sysctl: { x: { $swap: { total: -1, available: 1, used: 1 } } } }, 'sysctl.x.$swap.total'],
  UptimeMissing: [{ processInfo: {} }, 'processInfo.uptimeSec'],
  UptimeNegative: [{ processInfo: { uptimeSec: -1 } }, 'processInfo.uptimeSec'],
  UptimeGrowsText: [{ processInfo: { uptimeSec: 1, uptimeGrows: 'no' } }, 'processInfo.uptimeGrows'],
  DistributionNumber: [{ processInfo: { uptimeSec: 1, distribution: 5 } }, 'processInfo.distribution'],
  WideBesideNarrowCounter: [
    { interfaces: [{ name: 'eth0', link: { rxBytes: 1, rxBytes64: 1 } }] },
    'interfaces[0].link.rxBytes64',
  ],
  WideCounterNegative: [{ interfaces: [{ name: 'eth0', link: { txBytes64: -1 } }] }, 'interfaces[0].link.txBytes64'],
  ThermalStateBeyondCritical: [{ processInfo: { uptimeSec: 1, thermalState: 4 } }, 'processInfo.thermalState'],
  HostStatsUnknown: [{ hostStats: { cpus: [] } }, 'hostStats.cpus'],
  ProcessorCountZero: [{ hostStats: { processors: [{ count: 0, user: 1, system: 1, idle: 1 }] } }, 'hostStats.processors[0].count'],
  ProcessorCountBeyond1024: [
    { hostStats: { processors: [{ count: 1025, user: 1, system: 1, idle: 1 }] } },
    'hostStats.processors[0].count',
  ],
  ProcessorIdleMissing: [{ hostStats: { processors: [{ user: 1, system: 1 }] } }, 'hostStats.processors[0].idle'],
  ProcessorRateTooHigh: [{ hostStats: { processors: [{ user: 2e12, system: 1, idle: 1 }] } }, 'hostStats.processors[0].user'],
  ProcessorStartBeyond32Bits: [
    { hostStats: { processors: [{ user: 1, system: 1, idle: 1, start: { idle: 4294967296 } }] } },
    'hostStats.processors[0].start.idle',
  ],
  VmIncomplete: [{ hostStats: { vm: { active: 1, wired: 1, compressor: 1 } } }, 'hostStats.vm.external'],
  VmFraction: [{ hostStats: { vm: { active: 1.5, wired: 1, compressor: 1, external: 1 } } }, 'hostStats.vm.active'],
  PageSizeZero: [{ hostStats: { pageSize: 0 } }, 'hostStats.pageSize'],
  PageSizeBeyond1GiB: [{ hostStats: { pageSize: 1073741825 } }, 'hostStats.pageSize'],
  LoadTwoNumbers: [{ hostStats: { loadAverage: [1, 2] } }, 'hostStats.loadAverage'],
  LoadNegative: [{ hostStats: { loadAverage: [1, -1, 2] } }, 'hostStats.loadAverage[1]'],
  EntryWithoutClass: [{ registry: [{ properties: {} }] }, 'registry[0].class'],
  EntryEmptyClass: [{ registry: [{ class: '' }] }, 'registry[0].class'],
  ConformsToNotText: [{ registry: [{ class: 'A', conformsTo: [1] }] }, 'registry[0].conformsTo[0]'],
  ChildBroken: [{ registry: [{ class: 'A', children: [{ class: 'B' }, { class: 5 }] }] }, 'registry[0].children[1].class'],
  PropertyNegativeUint: [{ registry: [{ class: 'A', properties: { x: { $uint: -1 } } }] }, 'registry[0].properties.x.$uint'],
  PropertyUnknownTag: [{ registry: [{ class: 'A', properties: { x: { $float: 1 } } }] }, 'registry[0].properties.x.$float'],
  PropertyBadData: [{ registry: [{ class: 'A', properties: { x: { $data: 'zz' } } }] }, 'registry[0].properties.x.$data'],
  CounterNoRate: [
    { registry: [{ class: 'A', properties: { x: { $counter: { start: 1 } } } }] },
    'registry[0].properties.x.$counter.perSecond',
  ],
  CounterNegativeStart: [
    { registry: [{ class: 'A', properties: { x: { $counter: { start: -1, perSecond: 1 } } } }] },
    'registry[0].properties.x.$counter.start',
  ],
  CounterBadKind: [
    { registry: [{ class: 'A', properties: { x: { $counter: { start: 1, perSecond: 1, kind: 'float' } } } }] },
    'registry[0].properties.x.$counter.kind',
  ],
  CounterInList: [
    { registry: [{ class: 'A', properties: { x: [{ $counter: { start: 1, perSecond: 1 } }] } }] },
    'registry[0].properties.x[0].$counter',
  ],
  InterfaceNameEmpty: [{ interfaces: [{ name: '' }] }, 'interfaces[0].name'],
  InterfaceCounterBeyond32Bits: [{ interfaces: [{ name: 'en0', link: { rxBytes: 4294967296 } }] }, 'interfaces[0].link.rxBytes'],
  InterfaceRateNegative: [{ interfaces: [{ name: 'en0', link: { txPerSecond: -1 } }] }, 'interfaces[0].link.txPerSecond'],
  StoreNotObject: [{ networkStore: [] }, 'networkStore'],
  StoreBadTag: [{ networkStore: { k: { $uint: 1.5 } } }, 'networkStore.k.$uint'],
  WifiPowerMissing: [{ wifi: { name: 'en0' } }, 'wifi.powerOn'],
  WifiRssiPositive: [{ wifi: { powerOn: true, rssi: 1 } }, 'wifi.rssi'],
  WifiNoiseBelowRange: [{ wifi: { powerOn: true, noise: -151 } }, 'wifi.noise'],
  WifiRateTooHigh: [{ wifi: { powerOn: true, transmitRate: 100001 } }, 'wifi.transmitRate'],
  WifiChannelNumberMissing: [{ wifi: { powerOn: true, channel: { widthCode: 1 } } }, 'wifi.channel.number'],
  WifiChannelWidthBeyondAByte: [{ wifi: { powerOn: true, channel: { number: 1, widthCode: 256 } } }, 'wifi.channel.widthCode'],
  WifiPhyNegative: [{ wifi: { powerOn: true, phyMode: -1 } }, 'wifi.phyMode'],
  VolumeWithoutSlash: [{ volumes: { Volumes: {} } }, 'volumes.Volumes'],
  VolumeEndingInSlash: [{ volumes: { '/a/': {} } }, 'volumes./a/'],
  VolumeFraction: [{ volumes: { '/': { total: 1.5 } } }, 'volumes./.total'],
  VolumeUnknown: [{ volumes: { '/': { free: 1 } } }, 'volumes./.free'],
  SmcServicesText: [{ smc: { services: 'AppleSMC' } }, 'smc.services'],
  SmcServiceEmpty: [{ smc: { services: [''] } }, 'smc.services[0]'],
  SmcKeyNameFiveCharacters: [{ smc: { keys: { FNum0: { type: 'ui8 ', value: 1 } } } }, 'smc.keys.FNum0'],
  SmcTypeThreeCharacters: [{ smc: { keys: { FNum: { type: 'ui8', value: 1 } } } }, 'smc.keys.FNum.type'],
  SmcValueAndHex: [{ smc: { keys: { FNum: { type: 'ui8 ', value: 1, hex: '01' } } } }, 'smc.keys.FNum'],
  SmcNoValue: [{ smc: { keys: { FNum: { type: 'ui8 ' } } } }, 'smc.keys.FNum'],
  SmcUi8TooLarge: [{ smc: { keys: { FNum: { type: 'ui8 ', value: 300 } } } }, 'smc.keys.FNum.value'],
  SmcUi8Fraction: [{ smc: { keys: { FNum: { type: 'ui8 ', value: 1.5 } } } }, 'smc.keys.FNum.value'],
  SmcFlagTwo: [{ smc: { keys: { MSLD: { type: 'flag', value: 2 } } } }, 'smc.keys.MSLD.value'],
  SmcFlagHalf: [{ smc: { keys: { MSLD: { type: 'flag', value: 0.5 } } } }, 'smc.keys.MSLD.value'],
  SmcFlagNegative: [{ smc: { keys: { MSLD: { type: 'flag', value: -1 } } } }, 'smc.keys.MSLD.value'],
  SmcFpe2TooLarge: [{ smc: { keys: { F0Ac: { type: 'fpe2', value: 16384 } } } }, 'smc.keys.F0Ac.value'],
  SmcFpe2Negative: [{ smc: { keys: { F0Ac: { type: 'fpe2', value: -1 } } } }, 'smc.keys.F0Ac.value'],
  SmcSp78TooLarge: [{ smc: { keys: { TC0P: { type: 'sp78', value: 128 } } } }, 'smc.keys.TC0P.value'],
  SmcSi8TooSmall: [{ smc: { keys: { SI8K: { type: 'si8 ', value: -129 } } } }, 'smc.keys.SI8K.value'],
  SmcUi32Negative: [{ smc: { keys: { UI32: { type: 'ui32', value: -1 } } } }, 'smc.keys.UI32.value'],
  SmcFloatBeyondSingle: [{ smc: { keys: { FLT_: { type: 'flt ', value: 1e39 } } } }, 'smc.keys.FLT_.value'],
  SmcValueWithoutNumericForm: [{ smc: { keys: { RPlt: { type: 'ch8*', value: 1 } } } }, 'smc.keys.RPlt.value'],
  SmcValueOfAnotherSize: [{ smc: { keys: { F0Ac: { type: 'fpe2', value: 1, size: 4 } } } }, 'smc.keys.F0Ac.size'],
  SmcHexOdd: [{ smc: { keys: { F0Ac: { type: 'fpe2', hex: '123' } } } }, 'smc.keys.F0Ac.hex'],
  SmcHexBeyondOneExchange: [{ smc: { keys: { RAW1: { type: 'ch8*', hex: '00'.repeat(33) } } } }, 'smc.keys.RAW1.hex'],
  SmcSizeBeyondAByte: [{ smc: { keys: { RAW1: { type: 'ch8*', size: 256 } } } }, 'smc.keys.RAW1.size'],
  SmcWritableText: [{ smc: { keys: { F0md: { type: 'ui8 ', value: 0, writable: 'yes' } } } }, 'smc.keys.F0md.writable'],
  SmcLockOnReadOnlyKey: [{ smc: { keys: { F0md: { type: 'ui8 ', value: 0, lock: {} } } } }, 'smc.keys.F0md.lock'],
  SmcLockAttemptsTooMany: [
    { smc: { keys: { F0md: { type: 'ui8 ', value: 0, writable: true, lock: { attempts: 1001 } } } } },
    'smc.keys.F0md.lock.attempts',
  ],
  SmcLockDelayTooLong: [
    { smc: { keys: { F0md: { type: 'ui8 ', value: 0, writable: true, lock: { delay: 3601 } } } } },
    'smc.keys.F0md.lock.delay',
  ],
  SmcElevenFans: [{ smc: { fans: Array(11).fill({ autoRpm: 1 }) } }, 'smc.fans'],
  SmcFanWithoutAutoRpm: [{ smc: { keys: { F0Ac: { type: 'fpe2', value: 1 } }, fans: [{}] } }, 'smc.fans[0].autoRpm'],
  SmcFanRampZero: [
    { smc: { keys: { F0Ac: { type: 'fpe2', value: 1 } }, fans: [{ autoRpm: 1, rampRpmPerSec: 0 }] } },
    'smc.fans[0].rampRpmPerSec',
  ],
  ThermalWithoutMass: [{ smc: { keys: { F0Ac: { type: 'flt ', value: 1200 } }, fans: [{ autoRpm: 1200 }] }, thermal: { ambient: 25, conductance: 1 } }, 'thermal.mass'],
  ThermalNoConductance: [{ smc: { keys: { F0Ac: { type: 'flt ', value: 1200 } }, fans: [{ autoRpm: 1200 }] }, thermal: { ambient: 25, mass: 60, conductance: 0 } }, 'thermal.conductance'],
  ThermalUnknownMember: [{ smc: { keys: { F0Ac: { type: 'flt ', value: 1200 } }, fans: [{ autoRpm: 1200 }] }, thermal: { ambient: 25, mass: 60, conductance: 1, fans: 2 } }, 'thermal.fans'],
  ThermalHeatWithoutWatts: [
    { smc: { keys: { F0Ac: { type: 'flt ', value: 1200 } }, fans: [{ autoRpm: 1200 }] }, thermal: { ambient: 25, mass: 60, conductance: 1, heat: [{ at: 0 }] } },
    'thermal.heat[0].watts',
  ],
  ThermalHeatTooMuch: [
    { smc: { keys: { F0Ac: { type: 'flt ', value: 1200 } }, fans: [{ autoRpm: 1200 }] }, thermal: { ambient: 25, mass: 60, conductance: 1, heat: [{ at: 0, watts: 10001 }] } },
    'thermal.heat[0].watts',
  ],
  HidUnknownFunction: [{ hid: { missingFunctions: ['dlopen'] } }, 'hid.missingFunctions[0]'],
  HidSensorNotObject: [{ hid: { sensors: [5] } }, 'hid.sensors[0]'],
  HidSensorTooHot: [{ hid: { sensors: [{ celsius: 1001 }] } }, 'hid.sensors[0].celsius'],
  HidPeriodZero: [{ hid: { sensors: [{ celsius: 40, period: 0 }] } }, 'hid.sensors[0].period'],
  HidAbsentWithMore: [{ hid: { sensors: [{ absent: true, celsius: 40 }] } }, 'hid.sensors[0]'],
  HidUsagePageBeyond16Bits: [{ hid: { sensors: [{ usagePage: 65536 }] } }, 'hid.sensors[0].usagePage'],
  HidNoClientNumber: [{ hid: { noClient: 1 } }, 'hid.noClient'],
  PowerSourceUnknown: [{ powerSources: [{ other: 1 }] }, 'powerSources[0].other'],
  PowerSourceDescriptionList: [{ powerSources: [{}, { description: [1] }] }, 'powerSources[1].description'],
  PowerSourceAsWrittenText: [{ powerSources: [{ asWritten: 'yes', description: {} }] }, 'powerSources[0].asWritten'],
  PowerSourceValueBadTag: [
    { powerSources: [{ description: { 'Max Capacity': { $uint: -1 } } }] },
    'powerSources[0].description.Max Capacity.$uint',
  ],
  ProcessWithoutPid: [{ processes: [{ energyNj: 1 }] }, 'processes[0].pid'],
  PidBeyond32Bits: [{ processes: [{ pid: 2147483648 }] }, 'processes[0].pid'],
  EnergyNegative: [{ processes: [{ pid: 1, energyNj: -1 }] }, 'processes[0].energyNj'],
  NoUsageText: [{ processes: [{ pid: 1, noUsage: 'yes' }] }, 'processes[0].noUsage'],
  ReportPathEmpty: [{ reportLibrary: { path: '' } }, 'reportLibrary.path'],
  ReportUnknownFunction: [{ reportLibrary: { missingFunctions: ['IOReportOpen'] } }, 'reportLibrary.missingFunctions[0]'],
  ChannelWithoutGroup: [{ reportLibrary: { channels: [{ perSecond: 1 }] } }, 'reportLibrary.channels[0].group'],
  ChannelWithoutRate: [{ reportLibrary: { channels: [{ group: 'G' }] } }, 'reportLibrary.channels[0].perSecond'],
  ChannelStartBeyondExact: [
    { reportLibrary: { channels: [{ group: 'G', start: 1e16, perSecond: 1 }] } },
    'reportLibrary.channels[0].start',
  ],
  ChannelRateTooHigh: [{ reportLibrary: { channels: [{ group: 'G', perSecond: 1e13 }] } }, 'reportLibrary.channels[0].perSecond'],
};

test('damaged descriptions are refused by the schema and the loader at the same place', async (t) => {
  for (const [name, [description, place]] of Object.entries(refused)) {
    await t.test(name, () => {
      const run = load(name, asText(description));
      assert.equal(run.status, 2, `the loader took it: ${run.err}`);
      assert.equal(run.out, '');
      const prefix = `pendra-sensors: ${run.file}: `;
      assert.ok(run.err.startsWith(prefix) && run.err.indexOf('\n') === run.err.length - 1, run.err);
      const problem = run.err.slice(prefix.length, -1);
      assert.ok(problem.startsWith(`${place}: `), `the loader refused elsewhere: ${problem}`);
      assert.equal(validate(JSON.parse(asText(description))), false, 'the schema took it');
      const seen = places(validate.errors);
      assert.ok(
        seen.some((outer) => within(outer, place)),
        `the schema refused elsewhere: ${seen.join(', ')}`,
      );
    });
  }
});
