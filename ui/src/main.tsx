import { render } from "preact";
import { installDispatch, nativeTransport, setTransport } from "./bridge";
import { App } from "./app";
import { installDrafts } from "./drafts";
import { applyTheme, initialDark, readStored, systemPrefersDark, THEME_KEY } from "./storage";
import "./styles.css";

async function boot(): Promise<void> {
  applyTheme(initialDark(readStored(THEME_KEY), systemPrefersDark()));
  installDispatch(window);
  installDrafts(window);
  const native = nativeTransport(window);
  if (native) {
    setTransport(native);
  } else {
    // No shell around the page: answer commands from the in-memory demo engine.
    const { installDemoBridge } = await import("./demo/install");
    installDemoBridge();
  }
  render(<App />, document.getElementById("app")!);
}

void boot();
