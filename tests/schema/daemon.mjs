// The built fan daemon as its own process on a simulated machine, with its
// socket and SMC state in a folder of the test's, and a client that sends
// one line and reads one reply line at a time.
import { spawn } from "node:child_process";
import { once } from "node:events";
import { mkdtempSync, rmSync } from "node:fs";
import net from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

// Generous: the sanitizer builds are several times slower.
export const patienceMs = 10000;

// A temporary folder, removed with everything in it when `use` ends.
export async function inTemporaryFolder(prefix, use) {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  try {
    return await use(dir);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

export class Client {
  /** @param {net.Socket} socket */
  constructor(socket) {
    this.socket = socket;
    this.buffered = "";
    this.waiting = [];
    this.closed = false;
    socket.setEncoding("utf8");
    socket.on("data", (chunk) => {
      this.buffered += chunk;
      this.deliver();
    });
    socket.on("close", () => {
      this.closed = true;
      this.deliver();
    });
    socket.on("error", () => {});
  }

  static connect(path) {
    return new Promise((resolve, reject) => {
      const socket = net.createConnection(path);
      socket.once("connect", () => resolve(new Client(socket)));
      socket.once("error", reject);
    });
  }

  deliver() {
    while (this.waiting.length > 0) {
      const lf = this.buffered.indexOf("\n");
      if (lf < 0 && !this.closed) return;
      const line = lf < 0 ? undefined : this.buffered.slice(0, lf);
      if (lf >= 0) this.buffered = this.buffered.slice(lf + 1);
      this.waiting.shift()(line);
    }
  }

  // The reply line to `line` (bytes or text, without its line feed), or
  // undefined when none comes in time or the daemon closes the connection.
  request(line) {
    const reply = new Promise((resolve) => {
      const timer = setTimeout(() => resolve(undefined), patienceMs);
      this.waiting.push((l) => {
        clearTimeout(timer);
        resolve(l);
      });
      this.deliver();
    });
    this.socket.write(Buffer.concat([Buffer.from(line), Buffer.from("\n")]));
    return reply;
  }

  close() {
    this.socket.destroy();
  }
}

// Starts the daemon and waits until it answers a ping on its socket.
export async function startDaemon(daemon, dir, machine, { state } = {}) {
  const socket = join(dir, "fan.sock");
  const env = { ...process.env, PENDRA_MACHINE: machine, PENDRA_FAN_SOCKET: socket };
  if (state) env.PENDRA_SMC_STATE = join(dir, "smc-state");
  else delete env.PENDRA_SMC_STATE;
  const child = spawn(daemon, ["--uid", String(process.getuid())], { env, stdio: ["ignore", "ignore", "inherit"] });
  const exited = once(child, "exit");
  const deadline = Date.now() + patienceMs;
  while (Date.now() < deadline && child.exitCode === null) {
    try {
      const c = await Client.connect(socket);
      const reply = await c.request('{"cmd":"ping"}');
      c.close();
      if (reply !== undefined) return { child, socket, exited };
    } catch {
      // not listening yet
    }
    await sleep(20);
  }
  child.kill("SIGKILL");
  throw new Error(`the daemon never answered on ${socket}`);
}

// Signals the daemon and waits for it to end; its exit code or signal name.
export async function stopDaemon(daemon, signal = "SIGTERM") {
  if (daemon.child.exitCode === null && daemon.child.signalCode === null) daemon.child.kill(signal);
  const [code, sig] = await daemon.exited;
  return code ?? sig;
}
