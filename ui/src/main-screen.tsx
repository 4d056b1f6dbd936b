import { useEffect, useState } from "preact/hooks";
import {
  Camera,
  CircleCheck,
  CloudOff,
  Coffee,
  Keyboard,
  LogOut,
  Moon,
  MousePointerClick,
  Pencil,
  Play,
  Plus,
  Shield,
  Square,
  Sun,
  UploadCloud,
} from "lucide-preact";
import { invoke } from "./bridge";
import { keepDraft, takeRestored, useDraft } from "./drafts";
import type { Controller } from "./app";
import { formatClock } from "./format";
import {
  activityView,
  bannersFor,
  errorBoxMessages,
  openTasks,
  screenshotPlaceholder,
  screenshotView,
  selectionHints,
  siteRecordingInfo,
  syncPill,
  timerView,
  type BannerAction,
} from "./model";
import type { Task } from "./types";
import { BannerView, label, Spinner } from "./widgets";

export function MainScreen({ ctl }: { ctl: Controller }) {
  return (
    <div class="main">
      <Header ctl={ctl} />
      <div class="main-body">
        <Banners ctl={ctl} />
        <SiteRecordingInfo ctl={ctl} />
        <SelectionPanel ctl={ctl} />
        <TimerPanel ctl={ctl} />
        {ctl.snapshot.tracking && <NotePanel ctl={ctl} />}
        <ActivityPanel ctl={ctl} />
        <ScreenshotPanel ctl={ctl} />
        <Footer ctl={ctl} />
      </div>
    </div>
  );
}

function Header({ ctl }: { ctl: Controller }) {
  const s = ctl.snapshot;
  const pill = syncPill(s);
  const pillIcon =
    pill.kind === "syncing" ? (
      <Spinner size={14} />
    ) : pill.kind === "offline" ? (
      <CloudOff size={14} aria-hidden="true" />
    ) : pill.kind === "queued" ? (
      <UploadCloud size={14} aria-hidden="true" />
    ) : (
      <CircleCheck size={14} aria-hidden="true" />
    );
  const pillContent = (
    <>
      {pillIcon}
      <span>{label(pill.text)}</span>
    </>
  );
  return (
    <header class="app-header">
      <img src="/vantore.svg" alt="" width={32} height={32} class="app-logo" />
      <div class="who">
        <div class="who-name">{s.user?.name}</div>
        <div class="who-org">{s.user?.organizationName}</div>
      </div>
      {pill.clickable ? (
        <button
          type="button"
          class={`pill pill-${pill.kind}`}
          title={pill.title ?? undefined}
          data-testid="sync-pill"
          disabled={ctl.busy}
          onClick={() => void ctl.command("sync_now")}
        >
          {pillContent}
        </button>
      ) : (
        <span class={`pill pill-${pill.kind}`} title={pill.title ?? undefined} data-testid="sync-pill">
          {pillContent}
        </span>
      )}
      <button
        type="button"
        class="icon-btn"
        title="What Vantore records"
        aria-label="What Vantore records"
        onClick={ctl.openSheet}
      >
        <Shield size={18} aria-hidden="true" />
      </button>
      <button type="button" class="icon-btn" title="Toggle theme" aria-label="Toggle theme" onClick={ctl.toggleTheme}>
        {ctl.dark ? <Sun size={18} aria-hidden="true" /> : <Moon size={18} aria-hidden="true" />}
      </button>
      <button
        type="button"
        class="icon-btn"
        title="Sign out (queued data stays on this device)"
        aria-label="Sign out (queued data stays on this device)"
        disabled={ctl.busy}
        onClick={() => void ctl.command("logout")}
      >
        <LogOut size={18} aria-hidden="true" />
      </button>
    </header>
  );
}

function Banners({ ctl }: { ctl: Controller }) {
  const banners = bannersFor(ctl.snapshot, {
    captureError: ctl.captureError,
    chosenTaskId: ctl.choice.taskId,
    actionError: ctl.actionError,
    projectError: ctl.projectError,
  });
  const errors = errorBoxMessages(ctl.actionError, ctl.projectError);
  const run = (a: BannerAction) => {
    switch (a.kind) {
      case "command":
        void ctl.command(a.cmd, a.args);
        break;
      case "open-url":
        ctl.openUrl(a.url);
        break;
      case "open-sheet":
        ctl.openSheet();
        break;
      case "check-permission":
        ctl.checkPermission();
        break;
    }
  };
  if (banners.length === 0 && errors.length === 0) return null;
  return (
    <div class="banners">
      {banners.map((b) => (
        <BannerView key={b.id} banner={b} busy={ctl.busy} onAction={run} />
      ))}
      {errors.map((m) => (
        <div class="error-box" role="alert" key={m}>
          {m}
        </div>
      ))}
    </div>
  );
}

function SelectionPanel({ ctl }: { ctl: Controller }) {
  const { snapshot: s, projects, choice, busy } = ctl;
  const hints = selectionHints(s, projects, choice);
  const tasks: Task[] = openTasks(projects, choice.projectId);
  const [name, setName] = useDraft("taskName", "");
  const [formOpen, setFormOpen] = useState(() => name !== "");
  const [formError, setFormError] = useState<string | null>(null);
  const required = s.policy.policy.requireTask;

  const add = () => {
    const projectId = choice.projectId;
    if (!projectId) return;
    setFormError(null);
    void ctl.act(() => invoke<Task>("create_task", { projectId, name }), {
      onResult: (task) => {
        setFormOpen(false);
        setName("");
        void ctl.reloadProjects().then(() => ctl.choose({ projectId, taskId: task.id }));
      },
      onError: (err) => setFormError(err.message),
    });
  };

  return (
    <section class="panel" aria-label="Project and task">
      <div class="field">
        <label class="field-label" for="project">
          Project
        </label>
        <select
          id="project"
          value={choice.projectId ?? ""}
          disabled={busy || projects.length === 0}
          onChange={(e) => ctl.choose({ projectId: e.currentTarget.value || null, taskId: null })}
        >
          {projects.length === 0 ? (
            <option value="">No projects assigned</option>
          ) : (
            projects.map((p) => (
              <option key={p.id} value={p.id}>
                {p.name}
              </option>
            ))
          )}
        </select>
      </div>
      <div class="field">
        <label class="field-label" for="task">
          {hints.taskCaption}
        </label>
        <select
          id="task"
          value={choice.taskId ?? ""}
          disabled={busy || !choice.projectId}
          onChange={(e) => ctl.choose({ projectId: choice.projectId, taskId: e.currentTarget.value || null })}
        >
          <option value="" disabled={required}>
            {hints.firstTaskEntry}
          </option>
          {tasks.map((t) => (
            <option key={t.id} value={t.id}>
              {t.name}
            </option>
          ))}
        </select>
      </div>
      {hints.switchHint && <p class="hint">{hints.switchHint}</p>}
      {hints.noOpenTasks && <p class="hint">{hints.noOpenTasks}</p>}
      {formOpen ? (
        <div class="new-task">
          <div class="new-task-row">
            <input
              type="text"
              aria-label="Task name"
              placeholder="Task name"
              maxLength={200}
              value={name}
              autoFocus
              onInput={(e) => setName(e.currentTarget.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter" && name.trim()) add();
                if (e.key === "Escape") setFormOpen(false);
              }}
            />
            <button type="button" class="btn btn-primary btn-small" disabled={!name.trim() || busy} onClick={add}>
              Add
            </button>
            <button
              type="button"
              class="btn btn-small"
              onClick={() => {
                setFormOpen(false);
                setFormError(null);
              }}
            >
              Cancel
            </button>
          </div>
          {formError && (
            <p class="form-error" role="alert">
              {formError}
            </p>
          )}
        </div>
      ) : (
        <button type="button" class="link" disabled={busy || !choice.projectId} onClick={() => setFormOpen(true)}>
          <Plus size={14} aria-hidden="true" />
          {label(" New task")}
        </button>
      )}
    </section>
  );
}

function TimerPanel({ ctl }: { ctl: Controller }) {
  const s = ctl.snapshot;
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!s.onBreak) return;
    setNow(Date.now());
    const id = window.setInterval(() => setNow(Date.now()), 1000);
    return () => window.clearInterval(id);
  }, [s.onBreak?.since]);
  const v = timerView(s, ctl.choice, ctl.busy, s.onBreak ? now : Date.now());
  const b = v.button;
  const press = () => {
    switch (b.action) {
      case "stop":
        void ctl.command("stop_timer");
        break;
      case "resume":
        void ctl.command("resume_break");
        break;
      case "review":
        ctl.openSheet();
        break;
      case "start":
        void ctl.command("start_timer", { projectId: ctl.choice.projectId, taskId: ctl.choice.taskId ?? null });
        break;
    }
  };
  const icon =
    b.icon === "spinner" ? (
      <Spinner size={30} />
    ) : b.icon === "stop" ? (
      <Square size={26} fill="currentColor" aria-hidden="true" />
    ) : b.icon === "shield" ? (
      <Shield size={30} aria-hidden="true" />
    ) : (
      <Play size={30} fill="currentColor" aria-hidden="true" />
    );
  return (
    <section class="panel timer" aria-label="Timer">
      <div class="timer-text">
        <p class="caption">{v.caption}</p>
        <p class="clock" data-testid="clock">
          {formatClock(v.clockSeconds)}
        </p>
        <p class="muted small">{v.today}</p>
        {v.showBreakButton && (
          <button
            type="button"
            class="link"
            title="Pauses all capture. Break time is not tracked."
            disabled={ctl.busy}
            onClick={() => void ctl.command("take_break")}
          >
            <Coffee size={14} aria-hidden="true" />
            {label(" Take a break")}
          </button>
        )}
        {v.showBreakLine && <p class="small muted">Nothing is recorded until you resume.</p>}
      </div>
      <button
        type="button"
        class={`start-stop ${b.running ? "is-running" : "is-stopped"}`}
        aria-label={b.label}
        title={b.title ?? b.label}
        disabled={b.disabled}
        onClick={press}
      >
        {icon}
      </button>
    </section>
  );
}

function NotePanel({ ctl }: { ctl: Controller }) {
  const s = ctl.snapshot;
  const [editing, setEditing] = useState<string | null>(() => takeRestored("note") ?? null);
  const commit = () => {
    const text = editing;
    setEditing(null);
    keepDraft("note", null);
    if (text !== null && text.trim() !== (s.note ?? "")) void ctl.command("set_note", { body: text });
  };
  return (
    <section class="panel">
      <div class="field">
        <label class="caption caption-icon" for="note">
          <Pencil size={14} aria-hidden="true" />
          {label(" What are you working on?")}
        </label>
        <input
          id="note"
          type="text"
          placeholder="Add a note to this session"
          maxLength={1000}
          value={editing ?? s.note ?? ""}
          onInput={(e) => {
            keepDraft("note", e.currentTarget.value);
            setEditing(e.currentTarget.value);
          }}
          onBlur={commit}
          onKeyDown={(e) => {
            if (e.key === "Enter") e.currentTarget.blur();
          }}
        />
      </div>
    </section>
  );
}

function SiteRecordingInfo({ ctl }: { ctl: Controller }) {
  const info = siteRecordingInfo(ctl.snapshot);
  if (!info) return null;
  return (
    <p class="small muted site-info" data-testid="site-recording-info">
      {info}
    </p>
  );
}

function ActivityPanel({ ctl }: { ctl: Controller }) {
  const v = activityView(ctl.snapshot);
  return (
    <section class="panel" aria-label="Activity">
      <div class="row-between">
        <p class="caption">{v.caption}</p>
        <p class={`activity-value ${v.level ? `level-${v.level}` : ""}`} data-testid="activity-value">
          {v.value}
        </p>
      </div>
      <div class="bar" aria-hidden="true">
        <div
          class={`bar-fill ${v.bar.faint ? "bar-faint" : v.level ? `level-${v.level}` : ""}`}
          style={{ width: `${v.bar.width}%` }}
        />
      </div>
      <div class="row-between small muted">
        <span>{v.line}</span>
        {v.counts && (
          <span class="counts">
            <span title="Keystrokes">
              <Keyboard size={14} aria-label="Keystrokes" />
              {v.counts.keys}
            </span>
            <span title="Mouse clicks">
              <MousePointerClick size={14} aria-label="Mouse clicks" />
              {v.counts.clicks}
            </span>
          </span>
        )}
      </div>
    </section>
  );
}

function ScreenshotPanel({ ctl }: { ctl: Controller }) {
  const s = ctl.snapshot;
  const v = screenshotView(s);
  return (
    <section class="panel" aria-label="Last screenshot">
      <p class="caption caption-icon">
        <Camera size={14} aria-hidden="true" />
        {label(" Last screenshot")}
      </p>
      {v ? (
        <>
          {v.image ? (
            <img class="thumb" src={v.image} alt="Last screenshot" />
          ) : (
            <div class="thumb thumb-missing">Preview unavailable</div>
          )}
          <div class="row-between small muted shot-meta">
            <span>
              {v.time}
              {v.blurred && <span class="tag">Blurred</span>}
            </span>
            {v.app && <span class="shot-app">{v.app}</span>}
          </div>
        </>
      ) : (
        <div class="thumb thumb-empty">{screenshotPlaceholder(s)}</div>
      )}
    </section>
  );
}

function Footer({ ctl }: { ctl: Controller }) {
  const s = ctl.snapshot;
  return (
    <footer class="footer small muted">
      <span>{"Vantore Desktop Tracker v" + s.agentVersion + " · by Morvik"}</span>
      {s.autostart !== null && (
        <label class="check" title="Opens Vantore when you sign in to your computer. It never starts the timer.">
          <input
            type="checkbox"
            checked={s.autostart}
            disabled={ctl.busy}
            onChange={(e) => void ctl.command("set_autostart", { enabled: e.currentTarget.checked })}
          />
          Start at sign-in
        </label>
      )}
      <button type="button" class="link" onClick={ctl.openSheet}>
        What Vantore records
      </button>
    </footer>
  );
}
