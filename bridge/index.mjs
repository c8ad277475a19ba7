// The package as an ES module. Node's import does not load native add-ons, so
// this entry loads it through require: both entries hand out the one module
// object, and with it the process's one updater.
import { createRequire } from 'node:module';

const bridge = createRequire(import.meta.url)('./build/Release/auren_bridge.node');

export const { init, checkForUpdates, installUpdateNow, setAutomaticChecks } = bridge;
export default bridge;
