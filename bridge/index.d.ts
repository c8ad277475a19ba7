// Types of the auren_bridge add-on. `require('auren_bridge')` and
// `import { init } from 'auren_bridge'` (the package's ES-module entry, whose
// default export is the same object) load the one module of the process.

export interface InitOptions {
  /** The update feed's URL, used only when the application bundle declares no AUFeedURL. Must be an https URL with a host. */
  appcastUrl?: string;
  /** Never passed on: the key comes only from the signed bundle's AUPublicEDKey. Supplying it logs a hint when the bundle lacks one. */
  publicEdKey?: string;
}

/** Sets up and starts the process's one updater. True when it is running afterwards. */
export function init(options: InitOptions | ((...args: unknown[]) => unknown)): boolean;

/** Checks for updates and shows what is found in the framework's standard interface. */
export function checkForUpdates(): void;

/** Checks for updates and installs a found update at once, without asking. */
export function installUpdateNow(): void;

/** Switches scheduled background checks on or off. */
export function setAutomaticChecks(enabled: boolean): void;

/** The ES-module entry's default export: the module object itself, as `require('auren_bridge')` gives it. */
declare const bridge: {
  init: typeof init;
  checkForUpdates: typeof checkForUpdates;
  installUpdateNow: typeof installUpdateNow;
  setAutomaticChecks: typeof setAutomaticChecks;
};
export default bridge;
