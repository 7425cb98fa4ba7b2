// A minimal in-page shell for unit tests: it keeps the bridge contract (JSON text both ways,
// callbacks by id, events through "plugin:event|listen") and records what the page sent.

import type { ShellBridge } from "./bridge";

type Handler = (args: unknown) => unknown;

export interface FakeBridge extends ShellBridge {
  posted: string[];
  unregistered: number[];
  listeners: Map<string, { eventId: number; handler: number }>;
  emit(event: string, payload: unknown): void;
}

export function installFakeBridge(handlers: Record<string, Handler> = {}): FakeBridge {
  const callbacks = new Map<number, (v: unknown) => void>();
  let nextCallback = 1;
  let nextEvent = 100;
  const bridge: FakeBridge = {
    posted: [],
    unregistered: [],
    listeners: new Map(),
    async invoke(cmd, args = {}) {
      const text = JSON.stringify({ cmd, args });
      bridge.posted.push(text);
      const parsed = JSON.parse(text) as { cmd: string; args: Record<string, unknown> };
      if (cmd === "plugin:event|listen") {
        const eventId = nextEvent++;
        bridge.listeners.set(parsed.args.event as string, { eventId, handler: parsed.args.handler as number });
        return eventId;
      }
      if (cmd === "plugin:event|unlisten") {
        bridge.listeners.delete(parsed.args.event as string);
        return null;
      }
      const h = handlers[cmd];
      if (!h) throw `unknown command ${cmd}`;
      return JSON.parse(JSON.stringify((await h(parsed.args)) ?? null));
    },
    registerCallback(fn) {
      const id = nextCallback++;
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
      bridge.unregistered.push(id);
    },
    deliver(id, text) {
      callbacks.get(id)?.(JSON.parse(text));
    },
    emit(event, payload) {
      const l = bridge.listeners.get(event);
      if (l) bridge.deliver(l.handler, JSON.stringify({ event, id: l.eventId, payload }));
    },
  };
  window.__VEXA_SHELL__ = bridge;
  return bridge;
}
