// The page's only way to the native side: named commands and events.
//
// Native contract:
//   invoke: window.webkit.messageHandlers.vantore.postMessage({cmd, args}) returns a promise that
//           resolves with {ok: true, result} or {ok: false, error}; we resolve with `result` or
//           reject with `error` (a CommandError object, or a plain string for argument errors).
//   events: the native side calls window.__vantoreDispatch(eventName, payload).

export type Handler = (payload: unknown) => void;

export interface Reply {
  ok: boolean;
  result?: unknown;
  error?: unknown;
}

/** Sends one command message to the native side and returns its reply. */
export type Transport = (message: { cmd: string; args: Record<string, unknown> }) => Promise<Reply>;

interface VantoreWindow {
  webkit?: { messageHandlers?: { vantore?: { postMessage(message: unknown): Promise<unknown> } } };
  __vantoreDispatch?: (event: string, payload: unknown) => void;
}

const listeners = new Map<string, Set<Handler>>();
let transport: Transport | null = null;

/**
 * Finds the native transport of the web view hosting the page, or null when the page runs
 * in a plain browser. WebView2 (window.chrome.webview) is to be added here.
 */
export function nativeTransport(win: unknown = globalThis): Transport | null {
  const handler = (win as VantoreWindow).webkit?.messageHandlers?.vantore;
  if (handler && typeof handler.postMessage === "function") {
    return async (message) => (await handler.postMessage(message)) as Reply;
  }
  return null;
}

export function setTransport(next: Transport | null): void {
  transport = next;
}

export function hasTransport(): boolean {
  return transport !== null;
}

export async function invoke<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  if (!transport) throw "The command bridge is not available";
  let reply: Reply;
  try {
    reply = await transport({ cmd: name, args });
  } catch (err) {
    // A rejected message is a failure of the transport itself; pass its text on.
    throw err instanceof Error ? err.message : err;
  }
  if (reply && reply.ok === true) return reply.result as T;
  throw reply && "error" in reply ? reply.error : reply;
}

/** Registers a handler for one event; returns the function that removes it. */
export function listen(event: string, handler: Handler): () => void {
  let set = listeners.get(event);
  if (!set) {
    set = new Set();
    listeners.set(event, set);
  }
  set.add(handler);
  return () => {
    listeners.get(event)?.delete(handler);
  };
}

/** Fans one event out to its listeners; a throwing listener does not stop the others. */
export function dispatch(event: string, payload: unknown): void {
  const set = listeners.get(event);
  if (!set) return;
  for (const handler of [...set]) {
    try {
      handler(payload);
    } catch (err) {
      console.error(`listener for ${event} failed`, err);
    }
  }
}

/** Installs the entry point that the native side calls for events. */
export function installDispatch(win: unknown = globalThis): void {
  (win as VantoreWindow).__vantoreDispatch = dispatch;
}
