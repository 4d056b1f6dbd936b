import { useState } from "preact/hooks";
import { ExternalLink, Globe, KeyRound, LogIn, Server } from "lucide-preact";
import { invoke } from "./bridge";
import { useDraft } from "./drafts";
import type { Controller } from "./app";
import { noticeBanner, SIGN_IN_DEFAULT_LINE, signInReason, type BannerAction } from "./model";
import { DEFAULT_SERVER_URL, readStored, SERVER_KEY, writeStored } from "./storage";
import type { EngineSnapshot } from "./types";
import { BannerView, label, Spinner } from "./widgets";

export function SignInScreen({ ctl }: { ctl: Controller }) {
  const { snapshot, busy } = ctl;
  const [mode, setMode] = useState<"browser" | "password">("browser");
  const [server, setServer] = useDraft("server", readStored(SERVER_KEY) || DEFAULT_SERVER_URL);
  const [editingServer, setEditingServer] = useState(false);
  const [email, setEmail] = useDraft("email", "");
  const [password, setPassword] = useState("");
  const reason = signInReason(snapshot);
  const link = snapshot.deviceLink;

  const startBrowser = () => {
    const url = server;
    void ctl.act(() => invoke<EngineSnapshot>("start_device_link", { apiBase: url }), {
      onResult: (s) => {
        writeStored(SERVER_KEY, url);
        ctl.setSnapshot(s);
        if (s.deviceLink) ctl.openUrl(s.deviceLink.verificationUriComplete);
      },
    });
  };

  const editServer = () => {
    setEditingServer(true);
    requestAnimationFrame(() => document.getElementById("server-url")?.focus());
  };

  const submitPassword = (e: Event) => {
    e.preventDefault();
    const url = server;
    void ctl.act(() => invoke<EngineSnapshot>("login", { apiBase: url, email, password }), {
      onResult: (s) => {
        writeStored(SERVER_KEY, url);
        ctl.setSnapshot(s);
      },
    });
  };

  return (
    <div class="signin">
      <header class="signin-hero">
        <img src="/vantore.svg" alt="" width={44} height={44} />
        <div>
          <div class="signin-product">Vantore</div>
          <div class="signin-tagline">Desktop Tracker · by Morvik</div>
        </div>
      </header>
      <main class="signin-body">
        <h1>Sign in</h1>
        <p class="muted">{reason ?? SIGN_IN_DEFAULT_LINE}</p>

        {snapshot.notice && (
          <BannerView
            banner={noticeBanner(snapshot.notice)}
            busy={busy}
            onAction={(a: BannerAction) => runNoticeAction(ctl, a)}
          />
        )}

        {link && link.status === "PENDING" ? (
          <div class="device-link">
            <p class="caption">Confirm this code in your browser</p>
            <p class="user-code" aria-label="Code">
              {link.userCode}
            </p>
            <p class="waiting" role="status">
              <Spinner />
              {label(" Waiting for you to confirm…")}
            </p>
            <button
              type="button"
              class="btn btn-secondary btn-block"
              onClick={() => ctl.openUrl(link.verificationUriComplete)}
            >
              <ExternalLink size={16} aria-hidden="true" />
              {label(" Open the browser again")}
            </button>
            <p class="small muted">
              Or go to <span class="mono">{link.verificationUri}</span> and enter the code.
            </p>
            <button type="button" class="link" onClick={() => void ctl.command("cancel_device_link")}>
              Cancel
            </button>
          </div>
        ) : mode === "browser" ? (
          <div class="signin-form">
            {link?.message && <div class="warn-box">{link.message}</div>}
            <button type="button" class="btn btn-primary btn-block" disabled={busy} onClick={startBrowser}>
              {busy ? <Spinner /> : <Globe size={16} aria-hidden="true" />}
              {label(" Sign in with your browser")}
            </button>
            <p class="small muted">
              Vantore opens your browser. Confirm the code there; two-factor sign-in works as usual.
            </p>
            <ServerControl value={server} editing={editingServer} onEdit={editServer} onChange={setServer} />
            <button type="button" class="link" onClick={() => setMode("password")}>
              <KeyRound size={14} aria-hidden="true" />
              {label(" Sign in with a password instead")}
            </button>
          </div>
        ) : (
          <form class="signin-form" onSubmit={submitPassword}>
            <div class="field">
              <input
                type="email"
                aria-label="E-mail"
                required
                autoFocus
                autoComplete="username"
                placeholder="name@yourcompany.com"
                value={email}
                onInput={(e) => setEmail(e.currentTarget.value)}
              />
            </div>
            <div class="field">
              <input
                type="password"
                aria-label="Password"
                required
                autoComplete="current-password"
                placeholder="Password"
                value={password}
                onInput={(e) => setPassword(e.currentTarget.value)}
              />
            </div>
            <ServerControl value={server} editing={editingServer} onEdit={editServer} onChange={setServer} />
            <button type="submit" class="btn btn-primary btn-block" disabled={busy}>
              {busy ? <Spinner /> : <LogIn size={16} aria-hidden="true" />}
              {label(" Sign in")}
            </button>
            <p class="small muted">Accounts with two-factor authentication sign in with the browser.</p>
            <button type="button" class="link" onClick={() => setMode("browser")}>
              <Globe size={14} aria-hidden="true" />
              {label(" Sign in with your browser instead")}
            </button>
          </form>
        )}

        {ctl.actionError && (
          <div class="error-box" role="alert">
            {ctl.actionError}
          </div>
        )}
      </main>
    </div>
  );
}

function runNoticeAction(ctl: Controller, a: BannerAction) {
  if (a.kind === "command") void ctl.command(a.cmd, a.args);
  else if (a.kind === "open-url") ctl.openUrl(a.url);
}

function ServerControl({
  value,
  editing,
  onEdit,
  onChange,
}: {
  value: string;
  editing: boolean;
  onEdit: () => void;
  onChange: (v: string) => void;
}) {
  if (!editing) {
    return (
      <button type="button" class="server-chip" onClick={onEdit} title="Change the server">
        <Server size={14} aria-hidden="true" />
        <span class="server-url">{value}</span>
      </button>
    );
  }
  return (
    <div class="field">
      <label class="field-label" for="server-url">
        Server URL
      </label>
      <input
        id="server-url"
        type="url"
        required
        value={value}
        onInput={(e) => onChange(e.currentTarget.value)}
      />
    </div>
  );
}
