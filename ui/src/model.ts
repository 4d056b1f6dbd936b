// What the page shows, derived from the engine snapshot and the page's own small state.
// Nothing here touches the DOM, so every rule can be checked on plain values.

import {
  activityLevel,
  formatHours,
  formatShortDuration,
  formatSlotLabel,
  formatTimeLeft,
  formatTimeOfDay,
  type ActivityLevel,
  type TimeOptions,
} from "./format";
import type { AgentPolicy, CommandError, EngineSnapshot, Notice, Project, Task } from "./types";

export const CAPTURE_PERMISSION_CODES = [
  "SCREEN_RECORDING_PERMISSION",
  "WAYLAND_RESTRICTED",
  "SCREEN_CAPTURE_BLOCKED",
] as const;

export function isCapturePermissionCode(code: string | null | undefined): boolean {
  return !!code && (CAPTURE_PERMISSION_CODES as readonly string[]).includes(code);
}

/** Turns whatever a rejected command carried into a code and a message. */
export function normalizeError(value: unknown): CommandError {
  if (value !== null && typeof value === "object") {
    const v = value as Record<string, unknown>;
    if ("code" in v && "message" in v) {
      return v as unknown as CommandError;
    }
  }
  if (typeof value === "string") return { code: "UNKNOWN", message: value };
  return { code: "UNKNOWN", message: "Unexpected error" };
}

// ---------------------------------------------------------------- screens

export type Screen = "loading" | "signin" | "main";

export function screenFor(snapshot: EngineSnapshot | null): Screen {
  if (!snapshot) return "loading";
  if (!snapshot.signedIn || !snapshot.user) return "signin";
  if (snapshot.sync.authExpired) return "signin";
  return "main";
}

/** The reason line of the sign-in screen, or null for the default line. */
export function signInReason(snapshot: EngineSnapshot | null): string | null {
  if (!snapshot || !snapshot.signedIn || !snapshot.user || !snapshot.sync.authExpired) return null;
  return (
    "Your session expired. Sign in again to keep syncing" +
    (snapshot.tracking ? " — the timer is still running" : "") +
    "."
  );
}

export const SIGN_IN_DEFAULT_LINE = "Use your Vantore work account.";

// ---------------------------------------------------------------- policy

/** The newest known policy. */
export function newestPolicy(s: EngineSnapshot): AgentPolicy {
  return s.policy.policy;
}

/** The policy the running segment records under, else the newest. */
export function appliedPolicy(s: EngineSnapshot): AgentPolicy {
  return s.policy.applied ?? s.policy.policy;
}

export type Blocker = "update" | "disabled" | "task" | null;

export function blockerFor(s: EngineSnapshot, chosenTaskId: string | null): Blocker {
  if (s.tracking) return null;
  if (s.policy.updateRequired) return "update";
  const p = newestPolicy(s);
  if (p.trackingEnabled === false) return "disabled";
  if (p.requireTask && !chosenTaskId) return "task";
  return null;
}

/** Whole seconds of the running break at `nowMs`, never below 0. */
export function breakSeconds(s: EngineSnapshot, nowMs: number): number {
  if (!s.onBreak) return 0;
  const since = Date.parse(s.onBreak.since);
  if (Number.isNaN(since)) return 0;
  return Math.max(0, Math.floor((nowMs - since) / 1000));
}

export function dashboardUrl(apiBase: string | null): string | null {
  if (!apiBase) return null;
  return apiBase.replace(/\/+$/, "") + "/me/tracking";
}

// ---------------------------------------------------------------- notices

function noticeTime(n: Notice, t: TimeOptions): string {
  return formatTimeOfDay(n.at, false, t);
}

export function noticeTitle(n: Notice, form: "stopped" | "pending", t: TimeOptions = {}): string {
  const at = noticeTime(n, t);
  const pending = form === "pending";
  switch (n.code) {
    case "IDLE_AUTO_STOP":
      return `Timer stopped at ${at} after no activity`;
    case "TRACKING_DISABLED":
      return pending
        ? `Time tracking was turned off — the timer stops at ${at}`
        : "Time tracking was turned off for you";
    case "TASK_REQUIRED":
      return pending ? `A task is now required — the timer stops at ${at}` : "A task is now required";
    case "ACCOUNT_SUSPENDED":
      return pending ? `Your account was suspended — the timer stops at ${at}` : "Your account is suspended";
    case "LIMIT_REACHED":
      return `Timer stopped at ${at}: limit reached`;
    case "BUDGET_EXHAUSTED":
      return `Timer stopped at ${at}: project budget used up`;
    case "LOCAL_QUEUE_DAMAGED":
      return "The local queue was damaged and set aside";
    default:
      if (isCapturePermissionCode(n.code)) return `Timer stopped at ${at}: screen capture permission needed`;
      return `Timer stopped at ${at}`;
  }
}

// ---------------------------------------------------------------- banners

export type Tone = "info" | "warn" | "error";

/** What a banner button does; the page maps each kind to a handler. */
export type BannerAction =
  | { kind: "command"; cmd: string; args?: Record<string, unknown> }
  | { kind: "open-url"; url: string }
  | { kind: "open-sheet" }
  | { kind: "check-permission" };

export interface BannerButton {
  label: string;
  action: BannerAction;
  disabled?: boolean;
}

export interface Banner {
  id: string;
  tone: Tone;
  title: string;
  body: string[];
  actions: BannerButton[];
  dismiss?: BannerAction;
}

export interface LimitBanner {
  tone: "warn" | "error";
  title: string;
  body: string;
}

export function limitBanner(s: EngineSnapshot): LimitBanner | null {
  const l = s.limit;
  if (!l || l.kind === null || l.limitSeconds === null || l.remainingSeconds === null) return null;
  if (s.notice?.code === "LIMIT_REACHED") return null;
  const period = l.kind === "DAILY" ? "today" : "this week";
  const label = (l.kind === "DAILY" ? "daily" : "weekly") + " limit of " + formatHours(l.limitSeconds);
  if (l.reached) {
    return {
      tone: "error",
      title: "You reached your " + label,
      body: "The timer can start again when the limit resets. Time tracked until now was saved.",
    };
  }
  if (l.warning) {
    return {
      tone: "warn",
      title: formatTimeLeft(l.remainingSeconds) + " left " + period,
      body: "The timer stops automatically at your " + label + ".",
    };
  }
  return null;
}

function plural(count: number, word: string): string {
  return count === 1 ? word : word + "s";
}

const MACOS_ACCESSIBILITY_SETTINGS =
  "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";

/** The banner of a notice; the sign-in screen shows it too (a damaged queue is found before any sign-in). */
export function noticeBanner(n: Notice, t: TimeOptions = {}): Banner {
  return {
    id: "notice",
    tone: n.code === "IDLE_AUTO_STOP" ? "warn" : "error",
    title: noticeTitle(n, "stopped", t),
    body: [n.message],
    actions: n.settingsUrl ? [{ label: "Open Settings", action: { kind: "open-url", url: n.settingsUrl } }] : [],
    dismiss: { kind: "command", cmd: "dismiss_notice" },
  };
}

export interface BannerInputs {
  captureError: CommandError | null;
  chosenTaskId: string | null;
  actionError: string | null;
  projectError: string | null;
  time?: TimeOptions;
}

/** The banners of the main screen, in the order they stand. The red error box comes last. */
export function bannersFor(s: EngineSnapshot, inp: BannerInputs): Banner[] {
  const out: Banner[] = [];
  const t = inp.time ?? {};
  const blocker = blockerFor(s, inp.chosenTaskId);
  const updateFailure = s.update.error ? ["The update failed: " + s.update.error] : [];
  const updateButton: BannerButton = {
    label: s.update.installing ? "Updating…" : "Update now",
    action: { kind: "command", cmd: "install_update" },
    disabled: s.update.installing,
  };

  if (inp.captureError) {
    const e = inp.captureError;
    out.push({
      id: "capture-permission",
      tone: "error",
      title: "Screen capture permission needed",
      body: [e.message],
      actions: [
        ...(e.settingsUrl
          ? [{ label: "Open Settings", action: { kind: "open-url", url: e.settingsUrl } } as BannerButton]
          : []),
        { label: "Check again", action: { kind: "check-permission" } },
      ],
    });
  }

  if (s.notice) out.push(noticeBanner(s.notice, t));

  if (s.pendingStop) {
    const n = s.pendingStop;
    out.push({
      id: "pending-stop",
      tone: "warn",
      title: noticeTitle(n, "pending", t),
      body: [
        n.code === "TASK_REQUIRED"
          ? "Choose a task below to keep the timer running."
          : "Time tracked until then is saved and will upload.",
      ],
      actions: [],
    });
  }

  if (s.policy.requiresAcknowledgement && s.tracking) {
    out.push({
      id: "policy-changed",
      tone: "info",
      title: "Your organisation changed what Vantore records",
      body: ["This session continues under the previous rules. Review and accept the change before your next session."],
      actions: [{ label: "Review the change", action: { kind: "open-sheet" } }],
    });
  }

  if (blocker === "update") {
    out.push({
      id: "update-required",
      tone: "error",
      title: "Update required",
      body: [
        "This version of Vantore (" +
          s.agentVersion +
          ") is no longer supported by your organisation. Install version " +
          (s.policy.minAgentVersion ?? "the latest") +
          " or later to track time.",
        ...updateFailure,
      ],
      actions: [updateButton],
    });
  } else if (s.update.available) {
    const busyElsewhere = s.tracking || !!s.onBreak;
    out.push({
      id: "update-available",
      tone: "info",
      title: `Vantore ${s.update.available} is available`,
      body: [
        busyElsewhere
          ? "It installs when you stop the timer, never in the middle of a session."
          : "Vantore restarts to finish the update.",
        ...updateFailure,
      ],
      actions: busyElsewhere ? [] : [updateButton],
    });
  }

  const limit = limitBanner(s);
  if (limit) {
    out.push({ id: "limit", tone: limit.tone, title: limit.title, body: [limit.body], actions: [] });
  }

  if (s.trackingElsewhere && !s.tracking) {
    out.push({
      id: "tracking-elsewhere",
      tone: "warn",
      title: "Your timer is running on " + s.trackingElsewhere.deviceName,
      body: ["Vantore tracks one computer at a time. Stop the timer there before starting it here."],
      actions: [],
    });
  }

  if (blocker === "disabled" && !s.notice) {
    out.push({
      id: "tracking-disabled",
      tone: "warn",
      title: "Time tracking is turned off for you",
      body: ["Ask your organisation's admin if you think this is a mistake."],
      actions: [],
    });
  }

  if (s.storage.capturingPaused) {
    out.push({
      id: "storage",
      tone: "warn",
      title: "Screenshots paused",
      body: s.storage.message ? [s.storage.message] : [],
      actions: [],
    });
  }

  const failed = s.sync.failedIntervals;
  if (failed > 0) {
    out.push({
      id: "failed-uploads",
      tone: "error",
      title: `${failed} ${plural(failed, "interval")} could not be uploaded`,
      body: [s.sync.lastFailure ? "The server said: " + s.sync.lastFailure : "The server refused them."],
      actions: [
        { label: "Try again", action: { kind: "command", cmd: "resolve_failed", args: { retry: true } } },
        { label: "Discard", action: { kind: "command", cmd: "resolve_failed", args: { retry: false } } },
      ],
    });
  }

  if (!s.inputMonitoring.available && appliedPolicy(s).recordActivity) {
    out.push({
      id: "input-monitoring",
      tone: "warn",
      title: "Keyboard and mouse activity cannot be measured",
      body: s.inputMonitoring.error ? [s.inputMonitoring.error] : [],
      actions:
        s.platform === "macos"
          ? [{ label: "Grant Accessibility access", action: { kind: "open-url", url: MACOS_ACCESSIBILITY_SETTINGS } }]
          : [],
    });
  }

  if (sitesCannotBeRecorded(s)) {
    out.push({
      id: "site-recording",
      tone: "warn",
      title: "Websites cannot be recorded",
      body: s.siteRecording.error ? [s.siteRecording.error] : [],
      actions: [],
    });
  }

  if (s.sync.clockDriftFlagged) {
    out.push({
      id: "clock-drift",
      tone: "warn",
      title: "Your computer clock is off",
      body: [
        "It differs from the server by " +
          Math.abs(s.sync.clockDriftSeconds) +
          "s. Enable automatic date & time so your hours are recorded correctly.",
      ],
      actions: [],
    });
  }

  return out;
}

/** Sites are what the running segment records, and the agent cannot read them. */
function sitesCannotBeRecorded(s: EngineSnapshot): boolean {
  return s.tracking && !!s.siteRecording && !s.siteRecording.available && appliedPolicy(s).appTracking === "APPS_AND_SITES";
}

/** The quiet line under the banners: what the agent changed on the desktop to record sites. */
export function siteRecordingInfo(s: EngineSnapshot): string | null {
  return s.tracking && s.siteRecording ? s.siteRecording.info : null;
}

/** The messages of the red box under the banners. */
export function errorBoxMessages(actionError: string | null, projectError: string | null): string[] {
  const out: string[] = [];
  if (actionError) out.push(actionError);
  if (projectError && projectError !== actionError) out.push(projectError);
  return out;
}

// ---------------------------------------------------------------- sync pill

export interface SyncPill {
  kind: "syncing" | "queued" | "synced" | "offline";
  text: string;
  title: string | null;
  /** Whether clicking the pill calls sync_now. */
  clickable: boolean;
}

export function syncPill(s: EngineSnapshot, t: TimeOptions = {}): SyncPill {
  const y = s.sync;
  if (y.syncing) return { kind: "syncing", text: " Syncing…", title: null, clickable: false };
  if (y.online && y.queuedIntervals > 0) {
    return {
      kind: "queued",
      text: `${y.queuedIntervals} queued`,
      title: y.heldIntervals !== 0 ? `${y.heldIntervals} waiting for an idle decision` : "Uploads every 30 seconds",
      clickable: true,
    };
  }
  if (y.online) {
    return {
      kind: "synced",
      text: " All Synced",
      title: y.lastSyncAt ? "Last sync " + formatTimeOfDay(y.lastSyncAt, true, t) : null,
      clickable: false,
    };
  }
  const n = y.queuedIntervals;
  return {
    kind: "offline",
    text: ` Offline — ${n}${n === 1 ? " interval" : " intervals"} waiting`,
    title: y.lastError ?? "Offline",
    clickable: true,
  };
}

// ---------------------------------------------------------------- policy sheet

export interface PolicyRow {
  id: string;
  title: string;
  detail: string;
}

export function policyRows(p: AgentPolicy): PolicyRow[] {
  const rows: PolicyRow[] = [];
  rows.push({
    id: "tracking",
    title: "Time tracking",
    detail:
      p.trackingEnabled === false
        ? "Time tracking is turned off for you."
        : "Time is recorded only while your timer is running.",
  });

  let shots: string;
  const max = p.screenshotsPerSlot;
  const min = p.screenshotsPerSlotMin;
  if (max === 0) {
    shots = "No screenshots are taken.";
  } else {
    shots =
      min === max
        ? `${max}${max === 1 ? " screenshot" : " screenshots"} of every monitor in each 10-minute slot, at unpredictable moments.`
        : `${min} to ${max} screenshots of every monitor in each 10-minute slot, at unpredictable moments.`;
    shots += " " + (p.screenshotBlur ? "They are blurred on your computer before upload." : "They are not blurred.");
  }
  rows.push({ id: "screenshots", title: "Screenshots", detail: shots });

  rows.push({
    id: "activity",
    title: "Keyboard & mouse",
    detail: p.recordActivity
      ? "Whether the keyboard or mouse was used in each second, and how many keys and clicks. Never which keys you typed."
      : "Keyboard and mouse activity is not recorded.",
  });

  const apps: Record<string, string> = {
    OFF: "Apps are not recorded.",
    APPS: "The apps you use while the timer runs, and for how long.",
    APPS_AND_SITES: "The apps and websites you use while the timer runs, and for how long.",
  };
  rows.push({ id: "apps", title: "Apps", detail: apps[p.appTracking] ?? apps.APPS });

  rows.push({
    id: "titles",
    title: "Window titles",
    detail: p.captureWindowTitles ? "The title of the window in front." : "Window titles are not recorded.",
  });

  rows.push({
    id: "idle",
    title: "Idle time",
    detail:
      p.idleTimeoutSeconds === null || p.idleTimeoutSeconds === undefined
        ? "You are never asked about idle time."
        : "After " +
          Math.round(p.idleTimeoutSeconds / 60) +
          " minutes without input you are asked whether to keep or discard the idle time.",
  });

  if (p.appTracking === "APPS_AND_SITES") {
    rows.push({
      id: "sites",
      title: "Websites",
      detail: p.siteDetail === "FULL_URL" ? "Sites: full page address" : "Sites: domain only",
    });
  }

  const limits: string[] = [];
  if (p.dailyLimitSeconds !== null && p.dailyLimitSeconds !== undefined) {
    limits.push("daily limit " + formatHours(p.dailyLimitSeconds));
  }
  if (p.weeklyLimitSeconds !== null && p.weeklyLimitSeconds !== undefined) {
    limits.push("weekly limit " + formatHours(p.weeklyLimitSeconds));
  }
  if (limits.length > 0) {
    const text = limits.join(", ") + "; the timer stops at the limit";
    rows.push({ id: "limits", title: "Limits", detail: text.charAt(0).toUpperCase() + text.slice(1) });
  }
  return rows;
}

export function policyIntro(s: EngineSnapshot): string | null {
  if (!s.policy.requiresAcknowledgement) return null;
  if (s.policy.acknowledgedVersion) {
    return "Your organisation changed what Vantore records. Please review the changes and accept them before your next session.";
  }
  return (
    "Before you start, here is exactly what " +
    (s.user?.organizationName || "your organisation") +
    " records while your timer runs."
  );
}

export const POLICY_UPDATED_WHILE_OPEN =
  "The policy was updated while this screen was open. The list below shows the new version.";

export const SHEET_SECTIONS: ReadonlyArray<{ caption: string; text: string }> = [
  {
    caption: "Who can see it",
    text: "Your organisation's admins, and managers of the projects you work on, can see your time, activity, apps and screenshots. You can always see your own data in the Vantore dashboard.",
  },
  {
    caption: "How long it is kept",
    text: "Screenshots are kept for " + 180 + " days. Your tracked time is kept as a work record while your organisation uses Vantore.",
  },
  {
    caption: "Never recorded",
    text: "The content of what you type, your clipboard, your webcam or microphone, or anything while the timer is stopped.",
  },
];

export interface SheetKey {
  requiresAcknowledgement: boolean;
  tracking: boolean;
}

/**
 * Whether the policy sheet opens by itself. `prev` is null the first time the main screen
 * is shown; afterwards the sheet opens only when one of the two inputs changed and the
 * result needs acknowledgement while the timer is stopped.
 */
export function sheetOpensBySelf(prev: SheetKey | null, next: SheetKey): boolean {
  const changed =
    prev === null || prev.requiresAcknowledgement !== next.requiresAcknowledgement || prev.tracking !== next.tracking;
  return changed && next.requiresAcknowledgement && !next.tracking;
}

// ---------------------------------------------------------------- selection

export interface Choice {
  projectId: string | null;
  taskId: string | null;
}

/** The choice after the project list was (re)loaded. */
export function chooseAfterLoad(
  projects: Project[],
  current: Choice,
  last: { projectId: string; taskId: string | null } | null,
): Choice {
  if (current.projectId && projects.some((p) => p.id === current.projectId)) return current;
  if (last && projects.some((p) => p.id === last.projectId)) {
    return { projectId: last.projectId, taskId: last.taskId ?? null };
  }
  if (projects.length > 0) return { projectId: projects[0].id, taskId: null };
  return { projectId: null, taskId: null };
}

export function openTasks(projects: Project[], projectId: string | null): Task[] {
  const p = projects.find((x) => x.id === projectId);
  return (p?.tasks ?? []).filter((t) => t.status !== "DONE");
}

/** Whether changing the choice while the timer runs should switch the running timer. */
export function shouldSwitch(s: EngineSnapshot, choice: Choice): boolean {
  if (!s.tracking || !choice.projectId) return false;
  if (choice.projectId === s.projectId && (choice.taskId ?? null) === (s.taskId ?? null)) return false;
  if (newestPolicy(s).requireTask && !choice.taskId) return false;
  return true;
}

export interface SelectionHints {
  taskCaption: string;
  firstTaskEntry: string;
  switchHint: string | null;
  noOpenTasks: string | null;
}

export function selectionHints(s: EngineSnapshot, projects: Project[], choice: Choice): SelectionHints {
  const required = newestPolicy(s).requireTask;
  return {
    taskCaption: "Task" + (required ? " (required)" : ""),
    firstTaskEntry: required ? "Choose a task" : "No specific task",
    switchHint:
      s.tracking && required && !choice.taskId && choice.projectId !== s.projectId
        ? "Choose a task to switch the running timer to this project."
        : null,
    noOpenTasks:
      required && choice.projectId && openTasks(projects, choice.projectId).length === 0
        ? "This project has no open tasks. Ask its manager to add one."
        : null,
  };
}

// ---------------------------------------------------------------- timer panel

export type StartStopIcon = "spinner" | "stop" | "shield" | "play";

export interface TimerView {
  caption: string;
  clockSeconds: number;
  today: string;
  showBreakButton: boolean;
  showBreakLine: boolean;
  button: {
    action: "stop" | "resume" | "review" | "start";
    label: string;
    title: string | null;
    disabled: boolean;
    icon: StartStopIcon;
    running: boolean;
  };
}

export function timerView(
  s: EngineSnapshot,
  choice: Choice,
  busy: boolean,
  nowMs: number,
): TimerView {
  const ack = s.policy.requiresAcknowledgement;
  const blocker = blockerFor(s, choice.taskId);
  const caption = s.onBreak ? "On break" : s.tracking ? "Current session" : ack ? "Review needed" : "Ready";
  let action: TimerView["button"]["action"];
  let label: string;
  if (s.tracking) {
    action = "stop";
    label = "Stop timer";
  } else if (s.onBreak) {
    action = "resume";
    label = "Resume";
  } else if (ack) {
    action = "review";
    label = "Review what Vantore records";
  } else {
    action = "start";
    label = "Start timer";
  }
  const disabled = busy || (!s.tracking && (!choice.projectId || blocker !== null));
  const icon: StartStopIcon = busy ? "spinner" : s.tracking ? "stop" : ack ? "shield" : "play";
  return {
    caption,
    clockSeconds: s.onBreak ? breakSeconds(s, nowMs) : s.elapsedSessionSeconds,
    today: "Today " + formatShortDuration(s.todayTotalSeconds),
    showBreakButton: s.tracking,
    showBreakLine: !!s.onBreak,
    button: {
      action,
      label,
      title: blocker === "task" ? "Choose a task first" : null,
      disabled,
      icon,
      running: s.tracking,
    },
  };
}

// ---------------------------------------------------------------- activity panel

export interface ActivityView {
  caption: string;
  value: string;
  level: ActivityLevel | null;
  bar: { width: number; faint: boolean };
  line: string | null;
  counts: { keys: number; clicks: number } | null;
}

export function activityView(s: EngineSnapshot, t: TimeOptions = {}): ActivityView {
  const slot = s.currentSlot;
  const caption = "10-min activity " + (slot ? "· " + formatSlotLabel(slot.slotStartedAt, t) : "");
  if (!slot) {
    return {
      caption,
      value: "—",
      level: null,
      bar: { width: 0, faint: false },
      line: "Start the timer to measure activity",
      counts: null,
    };
  }
  if (!slot.activityTracked) {
    return {
      caption,
      value: "—",
      level: null,
      bar: { width: 100, faint: true },
      line: "Activity not recorded by your organisation",
      counts: null,
    };
  }
  const pct = Math.max(0, Math.min(100, slot.activityPercentage));
  return {
    caption,
    value: `${slot.activityPercentage}%`,
    level: activityLevel(slot.activityPercentage),
    bar: { width: pct, faint: false },
    line: `${slot.activeSeconds}/${slot.segmentSeconds}s active`,
    counts: { keys: slot.keystrokesCount, clicks: slot.mouseClicksCount },
  };
}

// ---------------------------------------------------------------- last screenshot

export interface ScreenshotView {
  image: string | null;
  unavailable: boolean;
  time: string;
  blurred: boolean;
  app: string | null;
}

export function screenshotView(s: EngineSnapshot, t: TimeOptions = {}): ScreenshotView | null {
  const ls = s.lastScreenshot;
  if (!ls) return null;
  let app: string | null = ls.activeAppName ?? null;
  if (ls.monitorCount > 1) app = (app ?? "") + ` · ${ls.monitorCount} monitors`;
  // Only an inline image is shown; anything else would be a request to somewhere else.
  const image = ls.thumbnailDataUrl && /^data:image\//i.test(ls.thumbnailDataUrl) ? ls.thumbnailDataUrl : null;
  return {
    image,
    unavailable: !image,
    time: formatTimeOfDay(ls.capturedAt, true, t),
    blurred: ls.blurred,
    app,
  };
}

export function screenshotPlaceholder(s: EngineSnapshot): string {
  const p = appliedPolicy(s);
  if (p.screenshotsPerSlot === 0) return "Screenshots are off for you";
  const count =
    p.screenshotsPerSlotMin === p.screenshotsPerSlot
      ? `${p.screenshotsPerSlot} per 10 minutes`
      : `${p.screenshotsPerSlotMin}–${p.screenshotsPerSlot} per 10 minutes`;
  return "Screenshots are taken at random moments while tracking (" + count + (p.screenshotBlur ? ", blurred" : "") + ")";
}

// ---------------------------------------------------------------- idle dialog

export interface IdleView {
  title: string;
  text: string;
  note: string;
}

export function idleView(s: EngineSnapshot, t: TimeOptions = {}): IdleView | null {
  if (!s.idle) return null;
  return {
    title: "You’ve been idle",
    text:
      "No keyboard or mouse activity since " +
      formatTimeOfDay(s.idle.idleSince, false, t) +
      " (" +
      formatShortDuration(s.idle.idleSeconds) +
      "). Were you working?",
    note:
      "The timer keeps running and uploads wait until you choose. If you don’t answer, the timer stops at " +
      formatTimeOfDay(s.idle.autoStopAt, false, t) +
      " and the idle time is not recorded.",
  };
}
