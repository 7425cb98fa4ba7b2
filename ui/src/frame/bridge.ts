// The bridge to the native shell: IPC calls, per-call ordered channels and shell events.
// These are the only ways out of the page; the security policy allows no other connection.
//
// The shell injects `window.__VEXA_SHELL__` at document start; its presence is the in-shell
// marker. Replies and deliveries arrive as asynchronous callbacks on the page's one script thread.

export interface ShellBridge {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  registerCallback(fn: (value: unknown) => void): number;
  deliver(id: number, text: string): void;
  unregisterCallback?(id: number): void;
  /** Only a browser-test shell defines this: it receives the frame so a test can drive it. */
  attachFrame?(frame: Record<string, unknown>): void;
}

declare global {
  interface Window {
    __VEXA_SHELL__?: ShellBridge;
  }
}

function shell(): ShellBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__VEXA_SHELL__;
}

/** True inside the desktop shell; false in an ordinary browser (preview mode). */
export function inShell(): boolean {
  return shell() !== undefined;
}

export interface InvokeOptions {
  /** Request headers: the command takes raw bytes and is posted to the IPC endpoint. */
  headers?: Record<string, string>;
}

/** The shell's IPC call. Rejects with the command's error value (the refusal text). */
export async function invoke<T = unknown>(
  command: string,
  args: unknown = {},
  options?: InvokeOptions,
): Promise<T> {
  const bridge = shell();
  if (!bridge) throw new Error("not_in_shell");
  if (options?.headers) return (await invokeRaw(command, args, options.headers)) as T;
  return (await bridge.invoke(command, args)) as T;
}

// Raw-byte commands travel as a POST to the IPC scheme; the body is the bytes themselves.
async function invokeRaw(command: string, body: unknown, headers: Record<string, string>) {
  const res = await fetch(`ipc://localhost/${encodeURIComponent(command)}`, {
    method: "POST",
    headers,
    body: body as BodyInit,
  });
  const text = await res.text();
  if (!res.ok) throw text;
  return text === "" ? null : JSON.parse(text);
}

export interface ChannelMessage<T> {
  index: number;
  message?: T;
  end?: boolean;
}

/**
 * Per-call message channel. Messages may arrive out of order; they are delivered to
 * `onmessage` strictly by index, and the callback is unregistered after the end record.
 */
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void;
  #next = 0;
  #pending = new Map<number, T>();
  #endIndex: number | null = null;
  #closed = false;

  constructor(onmessage: (message: T) => void = () => {}, register?: (fn: (v: unknown) => void) => number) {
    this.onmessage = onmessage;
    const reg = register ?? ((fn) => {
      const bridge = shell();
      if (!bridge) throw new Error("not_in_shell");
      return bridge.registerCallback(fn);
    });
    this.id = reg((raw) => this.receive(raw as ChannelMessage<T>));
  }

  get closed(): boolean {
    return this.#closed;
  }

  /** Feeds one record as the shell delivers it ({index, message} or {index, end: true}). */
  receive(record: ChannelMessage<T>): void {
    if (this.#closed || !record || typeof record.index !== "number") return;
    if (record.end) {
      if (record.index === this.#next) this.#close();
      else this.#endIndex = record.index;
      return;
    }
    if (record.index !== this.#next) {
      if (record.index > this.#next) this.#pending.set(record.index, record.message as T);
      return;
    }
    this.#emit(record.message as T);
    while (this.#pending.has(this.#next)) {
      const m = this.#pending.get(this.#next) as T;
      this.#pending.delete(this.#next);
      this.#emit(m);
    }
    if (this.#endIndex !== null && this.#next >= this.#endIndex) this.#close();
  }

  #emit(message: T) {
    this.#next += 1;
    try {
      this.onmessage(message);
    } catch (err) {
      // A failing listener must not stop delivery of later messages.
      setTimeout(() => {
        throw err;
      }, 0);
    }
  }

  #close() {
    this.#closed = true;
    this.#pending.clear();
    shell()?.unregisterCallback?.(this.id);
  }

  toJSON(): string {
    return `__CHANNEL__:${this.id}`;
  }
}

export interface ShellEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export type Unlisten = () => Promise<void>;

/** Subscribes to a shell event; resolves to the unsubscribe function. */
export async function listen<T>(event: string, handler: (e: ShellEvent<T>) => void): Promise<Unlisten> {
  const bridge = shell();
  if (!bridge) throw new Error("not_in_shell");
  let live = true;
  const callbackId = bridge.registerCallback((e) => {
    if (live) handler(e as ShellEvent<T>);
  });
  const eventId = await invoke<number>("plugin:event|listen", {
    event,
    target: { kind: "Any" },
    handler: callbackId,
  });
  return async () => {
    if (!live) return;
    live = false;
    bridge.unregisterCallback?.(callbackId);
    await unlisten(event, eventId);
  };
}

export async function unlisten(event: string, eventId: number): Promise<void> {
  await invoke("plugin:event|unlisten", { event, eventId });
}

/**
 * Subscribes for as long as the caller wants, tolerating an unmount that happens before
 * the subscription is confirmed. Returns the cleanup to call on unmount.
 */
export function follow<T>(event: string, handler: (payload: T) => void): () => void {
  if (!inShell()) return () => {};
  let stop: Unlisten | null = null;
  let cancelled = false;
  listen<T>(event, (e) => handler(e.payload)).then(
    (un) => {
      if (cancelled) void un().catch(() => {});
      else stop = un;
    },
    () => {},
  );
  return () => {
    cancelled = true;
    if (stop) void stop().catch(() => {});
  };
}
