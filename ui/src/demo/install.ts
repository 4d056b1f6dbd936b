// Wires the demo engine in as the bridge's transport when the page runs without the shell.

import { dispatch, setTransport } from "../bridge";
import { FakeEngine } from "./fake-engine";
import { SCENARIOS } from "./scenarios";

declare global {
  interface Window {
    __vantoreDemo?: FakeEngine;
  }
}

export function installDemoBridge(): FakeEngine {
  const params = new URLSearchParams(window.location.search);
  const engine = new FakeEngine((event, payload) => {
    const entry = (window as { __vantoreDispatch?: (e: string, p: unknown) => void }).__vantoreDispatch;
    (entry ?? dispatch)(event, payload);
  });
  const scenario = SCENARIOS[params.get("demo") ?? "signed-out"] ?? SCENARIOS["signed-out"];
  scenario(engine);
  setTransport((message) => engine.handle(message.cmd, message.args));
  if (params.get("ticks") !== "off") window.setInterval(() => engine.tick(), 1000);
  window.__vantoreDemo = engine;
  return engine;
}
