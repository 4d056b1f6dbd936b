import { afterEach, describe, expect, it, vi } from "vitest";
import { dispatch, installDispatch, invoke, listen, nativeTransport, setTransport } from "../src/bridge";

function fakeWebkit(reply: (m: unknown) => unknown) {
  const posted: unknown[] = [];
  const win = {
    webkit: {
      messageHandlers: {
        vantore: {
          postMessage: (m: unknown) => {
            posted.push(m);
            return Promise.resolve(reply(m));
          },
        },
      },
    },
  };
  return { win, posted };
}

afterEach(() => setTransport(null));

describe("transport selection", () => {
  it.each<[string, unknown, boolean]>([
    ["WebKit message handler", fakeWebkit(() => ({ ok: true })).win, true],
    ["plain browser", {}, false],
    ["other handlers only", { webkit: { messageHandlers: { other: { postMessage() {} } } } }, false],
    ["handler without postMessage", { webkit: { messageHandlers: { vantore: {} } } }, false],
  ])("%s", (_name, win, found) => expect(nativeTransport(win) !== null).toBe(found));
});

describe("invoke", () => {
  it("posts the command with its arguments and resolves with the result", async () => {
    const { win, posted } = fakeWebkit(() => ({ ok: true, result: { signedIn: false } }));
    setTransport(nativeTransport(win));
    await expect(invoke("start_timer", { projectId: "p", taskId: null })).resolves.toEqual({ signedIn: false });
    expect(posted).toEqual([{ cmd: "start_timer", args: { projectId: "p", taskId: null } }]);
  });

  it("sends an empty argument object when none is given", async () => {
    const { win, posted } = fakeWebkit(() => ({ ok: true, result: null }));
    setTransport(nativeTransport(win));
    await expect(invoke("get_state")).resolves.toBeNull();
    expect(posted).toEqual([{ cmd: "get_state", args: {} }]);
  });

  it.each<[string, unknown]>([
    ["a command error", { code: "NOT_TRACKING", message: "The timer is not running." }],
    ["an error with a settings link", { code: "SCREEN_CAPTURE_BLOCKED", message: "m", settingsUrl: "ms-settings:privacy" }],
    ["the shell's text for a bad argument", "invalid type: null, expected a boolean"],
  ])("rejects with %s unchanged", async (_name, error) => {
    setTransport(nativeTransport(fakeWebkit(() => ({ ok: false, error })).win));
    await expect(invoke("take_break")).rejects.toEqual(error);
  });

  it("rejects with the text of a failed transport", async () => {
    setTransport(async () => {
      throw new Error("handler gone");
    });
    await expect(invoke("get_state")).rejects.toBe("handler gone");
  });

  it("rejects when there is no transport", async () => {
    await expect(invoke("get_state")).rejects.toBeTypeOf("string");
  });
});

describe("events", () => {
  it("fans an event out to its listeners only, until they unsubscribe", () => {
    const win: Record<string, unknown> = {};
    installDispatch(win);
    const a = vi.fn();
    const b = vi.fn();
    const other = vi.fn();
    const stopA = listen("vantore://tick", a);
    const stopB = listen("vantore://tick", b);
    const stopOther = listen("vantore://idle", other);
    (win.__vantoreDispatch as (e: string, p: unknown) => void)("vantore://tick", { n: 1 });
    stopA();
    dispatch("vantore://tick", { n: 2 });
    expect(a.mock.calls).toEqual([[{ n: 1 }]]);
    expect(b.mock.calls).toEqual([[{ n: 1 }], [{ n: 2 }]]);
    expect(other).not.toHaveBeenCalled();
    stopB();
    stopOther();
  });

  it("keeps delivering when one listener throws", () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const after = vi.fn();
    const stop1 = listen("vantore://tick", () => {
      throw new Error("boom");
    });
    const stop2 = listen("vantore://tick", after);
    dispatch("vantore://tick", 1);
    expect(after).toHaveBeenCalledWith(1);
    expect(error).toHaveBeenCalled();
    stop1();
    stop2();
    error.mockRestore();
  });
});
