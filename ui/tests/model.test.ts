import { describe, expect, it } from "vitest";
import { readySnapshot, signedOutSnapshot } from "../src/demo/fixtures";
import { deepMerge } from "../src/demo/fake-engine";
import {
  activityView,
  bannersFor,
  blockerFor,
  chooseAfterLoad,
  dashboardUrl,
  idleView,
  limitBanner,
  normalizeError,
  noticeBanner,
  noticeTitle,
  policyIntro,
  policyRows,
  screenFor,
  screenshotPlaceholder,
  screenshotView,
  selectionHints,
  sheetOpensBySelf,
  shouldSwitch,
  signInReason,
  siteRecordingInfo,
  syncPill,
  timerView,
  type BannerInputs,
} from "../src/model";
import type { AgentPolicy, EngineSnapshot, Notice, Project } from "../src/types";

const T = { locale: "en-US", timeZone: "UTC" };

type DeepPartial<V> = { [K in keyof V]?: V[K] extends object | null ? DeepPartial<NonNullable<V[K]>> | V[K] : V[K] };

function snap(patch: DeepPartial<EngineSnapshot> = {}): EngineSnapshot {
  const s = readySnapshot("https://vantore.example.com/");
  deepMerge(s as unknown as Record<string, unknown>, patch as Record<string, unknown>);
  return s;
}

const TRACKING: DeepPartial<EngineSnapshot> = {
  tracking: true,
  projectId: "p1",
  taskId: null,
  sessionStartedAt: "2026-01-31T14:00:00.000Z",
  elapsedSessionSeconds: 4000,
};

function policy(patch: Partial<AgentPolicy>): AgentPolicy {
  return { ...signedOutSnapshot().policy.policy, ...patch };
}

const noInputs: BannerInputs = { captureError: null, chosenTaskId: null, actionError: null, projectError: null, time: T };

function titles(s: EngineSnapshot, inputs: Partial<BannerInputs> = {}): string[] {
  return bannersFor(s, { ...noInputs, ...inputs }).map((b) => b.title);
}

const AT = "2026-01-31T15:07:00.000Z";
const notice = (code: string, extra: Partial<Notice> = {}): Notice => ({ code, message: `msg ${code}`, at: AT, ...extra });

describe("notice titles", () => {
  it.each([
    ["IDLE_AUTO_STOP", "Timer stopped at 3:07 PM after no activity", "Timer stopped at 3:07 PM after no activity"],
    ["TRACKING_DISABLED", "Time tracking was turned off for you", "Time tracking was turned off — the timer stops at 3:07 PM"],
    ["TASK_REQUIRED", "A task is now required", "A task is now required — the timer stops at 3:07 PM"],
    ["ACCOUNT_SUSPENDED", "Your account is suspended", "Your account was suspended — the timer stops at 3:07 PM"],
    ["LIMIT_REACHED", "Timer stopped at 3:07 PM: limit reached", "Timer stopped at 3:07 PM: limit reached"],
    ["BUDGET_EXHAUSTED", "Timer stopped at 3:07 PM: project budget used up", "Timer stopped at 3:07 PM: project budget used up"],
    ["SCREEN_CAPTURE_BLOCKED", "Timer stopped at 3:07 PM: screen capture permission needed", "Timer stopped at 3:07 PM: screen capture permission needed"],
    ["SCREEN_RECORDING_PERMISSION", "Timer stopped at 3:07 PM: screen capture permission needed", "Timer stopped at 3:07 PM: screen capture permission needed"],
    ["WAYLAND_RESTRICTED", "Timer stopped at 3:07 PM: screen capture permission needed", "Timer stopped at 3:07 PM: screen capture permission needed"],
    ["LOCAL_QUEUE_DAMAGED", "The local queue was damaged and set aside", "The local queue was damaged and set aside"],
    ["SOMETHING_NEW", "Timer stopped at 3:07 PM", "Timer stopped at 3:07 PM"],
  ])("%s", (code, stopped, pending) => {
    const clean = (x: string) => x.replace(/\u202f/g, " ");
    expect(clean(noticeTitle(notice(code), "stopped", T))).toBe(stopped);
    expect(clean(noticeTitle(notice(code), "pending", T))).toBe(pending);
  });
});

describe("notice banner", () => {
  it("tells of a damaged queue with the moved file's name, dismissable, also before sign-in", () => {
    const n = notice("LOCAL_QUEUE_DAMAGED", { message: "… moved aside as vantore-queue.sqlite3.damaged-20260131T150700Z in /d …" });
    const b = noticeBanner(n, T);
    expect(b.tone).toBe("error");
    expect(b.title).toBe("The local queue was damaged and set aside");
    expect(b.body).toEqual([n.message]);
    expect(b.dismiss).toEqual({ kind: "command", cmd: "dismiss_notice" });
    expect(bannersFor(snap({ notice: n }), noInputs)[0]).toEqual(b);
  });
});

describe("banner list and order", () => {
  it("shows nothing for a quiet signed-in snapshot", () => {
    expect(bannersFor(snap(), noInputs)).toEqual([]);
  });

  it("orders every banner that can stand together", () => {
    const s = snap({
      ...TRACKING,
      notice: notice("IDLE_AUTO_STOP"),
      pendingStop: notice("TASK_REQUIRED"),
      policy: { requiresAcknowledgement: true },
      update: { available: "1.4.0", error: "disk full" },
      limit: { kind: "DAILY", limitSeconds: 27_000, usedSeconds: 25_000, remainingSeconds: 2000, warning: true, reached: false, budgetStopProjectId: null },
      storage: { capturingPaused: true, message: "The disk is almost full." },
      sync: { failedIntervals: 2, lastFailure: "Project archived", clockDriftFlagged: true, clockDriftSeconds: -125 },
      inputMonitoring: { available: false, error: "Hooks could not be installed." },
      siteRecording: { available: false, error: "Chromium does not show its address bar to Vantore." },
    });
    s.policy.applied = policy({ appTracking: "APPS_AND_SITES" });
    const out = bannersFor(s, {
      ...noInputs,
      captureError: { code: "SCREEN_CAPTURE_BLOCKED", message: "Blocked.", settingsUrl: "ms-settings:privacy" },
    });
    expect(out.map((b) => [b.id, b.tone])).toEqual([
      ["capture-permission", "error"],
      ["notice", "warn"],
      ["pending-stop", "warn"],
      ["policy-changed", "info"],
      ["update-available", "info"],
      ["limit", "warn"],
      ["storage", "warn"],
      ["failed-uploads", "error"],
      ["input-monitoring", "warn"],
      ["site-recording", "warn"],
      ["clock-drift", "warn"],
    ]);
    expect(out.map((b) => b.body)).toEqual([
      ["Blocked."],
      ["msg IDLE_AUTO_STOP"],
      ["Choose a task below to keep the timer running."],
      ["This session continues under the previous rules. Review and accept the change before your next session."],
      ["It installs when you stop the timer, never in the middle of a session.", "The update failed: disk full"],
      ["The timer stops automatically at your daily limit of 7.5 h."],
      ["The disk is almost full."],
      ["The server said: Project archived"],
      ["Hooks could not be installed."],
      ["Chromium does not show its address bar to Vantore."],
      ["It differs from the server by 125s. Enable automatic date & time so your hours are recorded correctly."],
    ]);
    expect(out[0].actions.map((a) => [a.label, a.action])).toEqual([
      ["Open Settings", { kind: "open-url", url: "ms-settings:privacy" }],
      ["Check again", { kind: "check-permission" }],
    ]);
    // While tracking the update waits, so it offers no button.
    expect(out[4].actions).toEqual([]);
    expect(out[7].title).toBe("2 intervals could not be uploaded");
  });

  it("orders the banners of a stopped timer, with the required update before the rest", () => {
    const s = snap({
      notice: notice("LIMIT_REACHED"),
      policy: { updateRequired: true, minAgentVersion: "1.4.0", policy: { trackingEnabled: false } },
      update: { available: "1.4.0", installing: true },
      limit: { kind: "WEEKLY", limitSeconds: 144_000, usedSeconds: 144_000, remainingSeconds: 0, warning: true, reached: true, budgetStopProjectId: null },
      trackingElsewhere: { deviceName: "OFFICE-PC", since: AT },
      sync: { failedIntervals: 1 },
    });
    const out = bannersFor(s, noInputs);
    expect(out.map((b) => b.title.replace(/\u202f/g, " "))).toEqual([
      "Timer stopped at 3:07 PM: limit reached",
      "Update required",
      "Your timer is running on OFFICE-PC",
      "1 interval could not be uploaded",
    ]);
    expect(out[0].tone).toBe("error");
    expect(out[0].dismiss).toEqual({ kind: "command", cmd: "dismiss_notice" });
    expect(out[1].body[0]).toBe(
      "This version of Vantore (1.3.0) is no longer supported by your organisation. Install version 1.4.0 or later to track time.",
    );
    expect(out[1].actions).toEqual([{ label: "Updating…", action: { kind: "command", cmd: "install_update" }, disabled: true }]);
    expect(out[3].body).toEqual(["The server refused them."]);
    expect(out[3].actions.map((a) => a.action)).toEqual([
      { kind: "command", cmd: "resolve_failed", args: { retry: true } },
      { kind: "command", cmd: "resolve_failed", args: { retry: false } },
    ]);
  });

  it.each<[string, DeepPartial<EngineSnapshot>, Partial<BannerInputs>, string[]]>([
    ["tracking disabled without a notice", { policy: { policy: { trackingEnabled: false } } }, {}, ["Time tracking is turned off for you"]],
    ["tracking disabled hidden by a notice", { policy: { policy: { trackingEnabled: false } }, notice: notice("TRACKING_DISABLED") }, {}, ["Time tracking was turned off for you"]],
    ["tracking disabled while running is no blocker", { ...TRACKING, policy: { policy: { trackingEnabled: false } } }, {}, []],
    ["tracking elsewhere hidden while tracking here", { ...TRACKING, trackingElsewhere: { deviceName: "X", since: AT } }, {}, []],
    ["update offered while stopped", { update: { available: "1.3.2" } }, {}, ["Vantore 1.3.2 is available"]],
    ["update offer hidden by a required update", { update: { available: "1.3.2" }, policy: { updateRequired: true } }, {}, ["Update required"]],
    ["input monitoring off but activity not recorded", { inputMonitoring: { available: false, error: "x" }, policy: { policy: { recordActivity: false } } }, {}, []],
    [
      "input monitoring judged by the applied policy",
      { ...TRACKING, inputMonitoring: { available: false, error: "x" }, policy: { policy: { recordActivity: false }, applied: policy({ recordActivity: true }) } },
      {},
      ["Keyboard and mouse activity cannot be measured"],
    ],
    [
      "sites that cannot be recorded while the applied policy records them",
      { ...TRACKING, siteRecording: { available: false, error: "x" }, policy: { applied: policy({ appTracking: "APPS_AND_SITES" }) } },
      {},
      ["Websites cannot be recorded"],
    ],
    [
      "no sites banner when the applied policy records no sites",
      { ...TRACKING, siteRecording: { available: false, error: "x" }, policy: { policy: { appTracking: "APPS_AND_SITES" }, applied: policy({ appTracking: "APPS" }) } },
      {},
      [],
    ],
    ["no sites banner while stopped", { siteRecording: { available: false, error: "x" }, policy: { policy: { appTracking: "APPS_AND_SITES" } } }, {}, []],
    ["ack needed while stopped is the sheet's job", { policy: { requiresAcknowledgement: true } }, {}, []],
    ["pending stop for a limit", { ...TRACKING, pendingStop: notice("LIMIT_REACHED") }, {}, ["Timer stopped at 3:07 PM: limit reached"]],
    ["clock drift", { sync: { clockDriftFlagged: true, clockDriftSeconds: 61 } }, {}, ["Your computer clock is off"]],
    ["task blocker raises no banner", { policy: { policy: { requireTask: true } } }, {}, []],
  ])("%s", (_name, patch, inputs, want) => {
    expect(titles(snap(patch), inputs).map((t) => t.replace(/\u202f/g, " "))).toEqual(want);
  });

  it("words the pending stop body by its code", () => {
    const body = (code: string) => bannersFor(snap({ ...TRACKING, pendingStop: notice(code) }), noInputs)[0].body;
    expect(body("TASK_REQUIRED")).toEqual(["Choose a task below to keep the timer running."]);
    expect(body("ACCOUNT_SUSPENDED")).toEqual(["Time tracked until then is saved and will upload."]);
  });

  it("offers Open Settings on a notice only with a settings link", () => {
    const withLink = bannersFor(snap({ notice: notice("SCREEN_CAPTURE_BLOCKED", { settingsUrl: "ms-settings:privacy" }) }), noInputs)[0];
    const without = bannersFor(snap({ notice: notice("BUDGET_EXHAUSTED") }), noInputs)[0];
    expect(withLink.actions).toEqual([{ label: "Open Settings", action: { kind: "open-url", url: "ms-settings:privacy" } }]);
    expect(without.actions).toEqual([]);
  });

  it("offers the accessibility settings only on macOS", () => {
    const on = (platform: string) =>
      bannersFor(snap({ platform, inputMonitoring: { available: false, error: "no" } }), noInputs)[0].actions.map((a) => a.label);
    expect(on("windows")).toEqual([]);
    expect(on("macos")).toEqual(["Grant Accessibility access"]);
  });
});

describe("site recording line", () => {
  const info = "Vantore turned on your desktop's accessibility interface.";
  it.each<[string, DeepPartial<EngineSnapshot>, string | null]>([
    ["shown while tracking", { ...TRACKING, siteRecording: { info } }, info],
    ["nothing without a change on the desktop", { ...TRACKING }, null],
    ["nothing while stopped", { siteRecording: { info } }, null],
  ])("%s", (_name, patch, want) => {
    expect(siteRecordingInfo(snap(patch))).toBe(want);
  });
});

describe("limit banner", () => {
  const limit = (patch: Partial<NonNullable<EngineSnapshot["limit"]>>) => ({
    kind: "DAILY" as const,
    limitSeconds: 27_000,
    usedSeconds: 20_000,
    remainingSeconds: 7000,
    warning: false,
    reached: false,
    budgetStopProjectId: null,
    ...patch,
  });
  it.each<[string, DeepPartial<EngineSnapshot>, ReturnType<typeof limitBanner>]>([
    ["no limit", { limit: null }, null],
    ["below the warning", { limit: limit({}) }, null],
    [
      "daily warning",
      { limit: limit({ warning: true, remainingSeconds: 2400 }) },
      { tone: "warn", title: "40 min left today", body: "The timer stops automatically at your daily limit of 7.5 h." },
    ],
    [
      "weekly warning under a minute",
      { limit: limit({ kind: "WEEKLY", limitSeconds: 144_000, warning: true, remainingSeconds: 59 }) },
      { tone: "warn", title: "under a minute left this week", body: "The timer stops automatically at your weekly limit of 40 h." },
    ],
    [
      "daily reached",
      { limit: limit({ warning: true, reached: true, remainingSeconds: 0, limitSeconds: 28_800 }) },
      { tone: "error", title: "You reached your daily limit of 8 h", body: "The timer can start again when the limit resets. Time tracked until now was saved." },
    ],
    ["reached but reported by the notice", { limit: limit({ reached: true, warning: true }), notice: notice("LIMIT_REACHED") }, null],
    [
      "another notice does not hide it",
      { limit: limit({ warning: true, remainingSeconds: 3900 }), notice: notice("IDLE_AUTO_STOP") },
      { tone: "warn", title: "1 h 5 min left today", body: "The timer stops automatically at your daily limit of 7.5 h." },
    ],
    ["budget stop only", { limit: limit({ kind: null, limitSeconds: null, usedSeconds: null, remainingSeconds: null, budgetStopProjectId: "p9" }) }, null],
    ["remaining unknown", { limit: limit({ warning: true, remainingSeconds: null }) }, null],
  ])("%s", (_name, patch, want) => {
    expect(limitBanner(snap(patch))).toEqual(want);
  });
});

describe("sync pill", () => {
  it.each<[string, DeepPartial<EngineSnapshot["sync"]>, ReturnType<typeof syncPill>]>([
    ["syncing wins", { syncing: true, online: false, queuedIntervals: 3 }, { kind: "syncing", text: " Syncing…", title: null, clickable: false }],
    ["queued", { online: true, queuedIntervals: 4 }, { kind: "queued", text: "4 queued", title: "Uploads every 30 seconds", clickable: true }],
    ["queued and held", { online: true, queuedIntervals: 2, heldIntervals: 1 }, { kind: "queued", text: "2 queued", title: "1 waiting for an idle decision", clickable: true }],
    ["all synced", { online: true, queuedIntervals: 0, lastSyncAt: "2026-01-31T15:07:09.000Z" }, { kind: "synced", text: " All Synced", title: "Last sync 3:07:09 PM", clickable: false }],
    ["all synced, never synced", { online: true, queuedIntervals: 0, lastSyncAt: null }, { kind: "synced", text: " All Synced", title: null, clickable: false }],
    ["offline, one interval", { online: false, queuedIntervals: 1, lastError: "Cannot reach the server." }, { kind: "offline", text: " Offline — 1 interval waiting", title: "Cannot reach the server.", clickable: true }],
    ["offline, none", { online: false, queuedIntervals: 0 }, { kind: "offline", text: " Offline — 0 intervals waiting", title: "Offline", clickable: true }],
    ["offline, several", { online: false, queuedIntervals: 5 }, { kind: "offline", text: " Offline — 5 intervals waiting", title: "Offline", clickable: true }],
  ])("%s", (_name, sync, want) => {
    const got = syncPill(snap({ sync: { lastError: null, ...sync } }), T);
    expect({ ...got, title: got.title?.replace(/\u202f/g, " ") ?? null }).toEqual(want);
  });
});

describe("blocker", () => {
  it.each<[string, DeepPartial<EngineSnapshot>, string | null, ReturnType<typeof blockerFor>]>([
    ["none", {}, null, null],
    ["update first", { policy: { updateRequired: true, policy: { trackingEnabled: false, requireTask: true } } }, null, "update"],
    ["disabled before task", { policy: { policy: { trackingEnabled: false, requireTask: true } } }, null, "disabled"],
    ["task required, none chosen", { policy: { policy: { requireTask: true } } }, null, "task"],
    ["task required, chosen", { policy: { policy: { requireTask: true } } }, "t1", null],
    ["nothing blocks a running timer", { ...TRACKING, policy: { updateRequired: true } }, null, null],
  ])("%s", (_name, patch, task, want) => expect(blockerFor(snap(patch), task)).toBe(want));
});

describe("policy rows", () => {
  it("lists the defaults", () => {
    expect(policyRows(policy({})).map((r) => [r.title, r.detail])).toEqual([
      ["Time tracking", "Time is recorded only while your timer is running."],
      ["Screenshots", "1 to 3 screenshots of every monitor in each 10-minute slot, at unpredictable moments. They are not blurred."],
      ["Keyboard & mouse", "Whether the keyboard or mouse was used in each second, and how many keys and clicks. Never which keys you typed."],
      ["Apps", "The apps you use while the timer runs, and for how long."],
      ["Window titles", "The title of the window in front."],
      ["Idle time", "After 5 minutes without input you are asked whether to keep or discard the idle time."],
    ]);
  });

  it("lists a strict policy with sites and limits", () => {
    const rows = policyRows(
      policy({
        trackingEnabled: false,
        screenshotsPerSlot: 1,
        screenshotsPerSlotMin: 1,
        screenshotBlur: true,
        recordActivity: false,
        appTracking: "APPS_AND_SITES",
        captureWindowTitles: false,
        idleTimeoutSeconds: 450,
        siteDetail: "FULL_URL",
        dailyLimitSeconds: 27_000,
        weeklyLimitSeconds: 144_000,
      }),
    );
    expect(rows.map((r) => [r.title, r.detail])).toEqual([
      ["Time tracking", "Time tracking is turned off for you."],
      ["Screenshots", "1 screenshot of every monitor in each 10-minute slot, at unpredictable moments. They are blurred on your computer before upload."],
      ["Keyboard & mouse", "Keyboard and mouse activity is not recorded."],
      ["Apps", "The apps and websites you use while the timer runs, and for how long."],
      ["Window titles", "Window titles are not recorded."],
      ["Idle time", "After 8 minutes without input you are asked whether to keep or discard the idle time."],
      ["Websites", "Sites: full page address"],
      ["Limits", "Daily limit 7.5 h, weekly limit 40 h; the timer stops at the limit"],
    ]);
  });

  it.each<[string, Partial<AgentPolicy>, string, string]>([
    ["no screenshots", { screenshotsPerSlot: 0, screenshotsPerSlotMin: 0, screenshotBlur: true }, "screenshots", "No screenshots are taken."],
    ["equal counts, plural", { screenshotsPerSlot: 2, screenshotsPerSlotMin: 2 }, "screenshots", "2 screenshots of every monitor in each 10-minute slot, at unpredictable moments. They are not blurred."],
    ["apps off", { appTracking: "OFF" }, "apps", "Apps are not recorded."],
    ["never asked about idle", { idleTimeoutSeconds: null }, "idle", "You are never asked about idle time."],
    ["sites by domain", { appTracking: "APPS_AND_SITES", siteDetail: "DOMAIN" }, "sites", "Sites: domain only"],
    ["weekly limit only", { weeklyLimitSeconds: 28_800 }, "limits", "Weekly limit 8 h; the timer stops at the limit"],
  ])("%s", (_name, patch, id, detail) => {
    expect(policyRows(policy(patch)).find((r) => r.id === id)?.detail).toBe(detail);
  });

  it("leaves out the sites row without sites and the limits row without limits", () => {
    const ids = policyRows(policy({ appTracking: "APPS", siteDetail: "FULL_URL" })).map((r) => r.id);
    expect(ids).not.toContain("sites");
    expect(ids).not.toContain("limits");
  });

  it.each<[string, DeepPartial<EngineSnapshot>, string | null]>([
    ["nothing to acknowledge", {}, null],
    [
      "changed policy",
      { policy: { requiresAcknowledgement: true, acknowledgedVersion: "v6" } },
      "Your organisation changed what Vantore records. Please review the changes and accept them before your next session.",
    ],
    [
      "first policy",
      { policy: { requiresAcknowledgement: true, acknowledgedVersion: null } },
      "Before you start, here is exactly what Northwind Studio records while your timer runs.",
    ],
    [
      "first policy, no organisation name",
      { policy: { requiresAcknowledgement: true, acknowledgedVersion: null }, user: { organizationName: "" } },
      "Before you start, here is exactly what your organisation records while your timer runs.",
    ],
  ])("intro: %s", (_name, patch, want) => expect(policyIntro(snap(patch))).toBe(want));
});

describe("sheet opening by itself", () => {
  const k = (requiresAcknowledgement: boolean, tracking: boolean) => ({ requiresAcknowledgement, tracking });
  it.each([
    ["first shown, needs ack, stopped", null, k(true, false), true],
    ["first shown, needs ack, tracking", null, k(true, true), false],
    ["first shown, nothing to ack", null, k(false, false), false],
    ["same values on a tick", k(true, false), k(true, false), false],
    ["ack becomes needed while stopped", k(false, false), k(true, false), true],
    ["ack becomes needed while tracking", k(false, true), k(true, true), false],
    ["timer stops with ack pending", k(true, true), k(true, false), true],
    ["ack done", k(true, false), k(false, false), false],
  ] as const)("%s", (_name, prev, next, want) => expect(sheetOpensBySelf(prev, next)).toBe(want));
});

describe("screens and sign-in reason", () => {
  it.each<[string, EngineSnapshot | null, string, string | null]>([
    ["before the first answer", null, "loading", null],
    ["signed out", signedOutSnapshot(), "signin", null],
    ["signed in without a user", snap({ user: null }), "signin", null],
    ["signed in", snap(), "main", null],
    ["expired while stopped", snap({ sync: { authExpired: true } }), "signin", "Your session expired. Sign in again to keep syncing."],
    [
      "expired while tracking",
      snap({ ...TRACKING, sync: { authExpired: true } }),
      "signin",
      "Your session expired. Sign in again to keep syncing — the timer is still running.",
    ],
  ])("%s", (_name, s, screen, reason) => {
    expect(screenFor(s)).toBe(screen);
    expect(signInReason(s)).toBe(reason);
  });
});

describe("error normalisation", () => {
  it.each<[string, unknown, object]>([
    ["command error", { code: "OFFLINE", message: "No connection." }, { code: "OFFLINE", message: "No connection." }],
    ["with settings link", { code: "SCREEN_CAPTURE_BLOCKED", message: "m", settingsUrl: "ms-settings:privacy" }, { code: "SCREEN_CAPTURE_BLOCKED", message: "m", settingsUrl: "ms-settings:privacy" }],
    ["shell text", "missing field `projectId`", { code: "UNKNOWN", message: "missing field `projectId`" }],
    ["object without code", { message: "x" }, { code: "UNKNOWN", message: "Unexpected error" }],
    ["nothing", undefined, { code: "UNKNOWN", message: "Unexpected error" }],
    ["null", null, { code: "UNKNOWN", message: "Unexpected error" }],
  ])("%s", (_name, raw, want) => expect(normalizeError(raw)).toEqual(want));
});

describe("projects and selection", () => {
  const projects: Project[] = [
    { id: "a", name: "A", tasks: [{ id: "a1", name: "A1", status: "TODO" }, { id: "a2", name: "A2", status: "DONE" }] },
    { id: "b", name: "B", tasks: [{ id: "b1", name: "B1", status: "DONE" }] },
  ];
  it.each<[string, Project[], { projectId: string | null; taskId: string | null }, { projectId: string; taskId: string | null } | null, object]>([
    ["keeps a current choice still listed", projects, { projectId: "b", taskId: null }, { projectId: "a", taskId: "a1" }, { projectId: "b", taskId: null }],
    ["restores the last selection with its task", projects, { projectId: null, taskId: null }, { projectId: "a", taskId: "a1" }, { projectId: "a", taskId: "a1" }],
    ["drops a choice no longer listed", projects, { projectId: "gone", taskId: "x" }, null, { projectId: "a", taskId: null }],
    ["ignores a last selection not listed", projects, { projectId: null, taskId: null }, { projectId: "gone", taskId: null }, { projectId: "a", taskId: null }],
    ["no projects", [], { projectId: "a", taskId: null }, { projectId: "a", taskId: null }, { projectId: null, taskId: null }],
  ])("%s", (_name, list, current, last, want) => expect(chooseAfterLoad(list, current, last)).toEqual(want));

  it.each<[string, DeepPartial<EngineSnapshot>, { projectId: string | null; taskId: string | null }, boolean]>([
    ["stopped never switches", {}, { projectId: "b", taskId: null }, false],
    ["same project and task", { ...TRACKING, projectId: "a", taskId: "a1" }, { projectId: "a", taskId: "a1" }, false],
    ["other task", { ...TRACKING, projectId: "a", taskId: null }, { projectId: "a", taskId: "a1" }, true],
    ["other project", { ...TRACKING, projectId: "a" }, { projectId: "b", taskId: null }, true],
    ["task required, none chosen", { ...TRACKING, projectId: "a", policy: { policy: { requireTask: true } } }, { projectId: "b", taskId: null }, false],
    ["task required, chosen", { ...TRACKING, projectId: "a", policy: { policy: { requireTask: true } } }, { projectId: "b", taskId: "b1" }, true],
  ])("switch: %s", (_name, patch, choice, want) => expect(shouldSwitch(snap(patch), choice)).toBe(want));

  it("words the task select and its hints", () => {
    const required = snap({ ...TRACKING, projectId: "a", policy: { policy: { requireTask: true } } });
    expect(selectionHints(required, projects, { projectId: "b", taskId: null })).toEqual({
      taskCaption: "Task (required)",
      firstTaskEntry: "Choose a task",
      switchHint: "Choose a task to switch the running timer to this project.",
      noOpenTasks: "This project has no open tasks. Ask its manager to add one.",
    });
    expect(selectionHints(required, projects, { projectId: "a", taskId: null })).toMatchObject({
      switchHint: null,
      noOpenTasks: null,
    });
    expect(selectionHints(snap(), projects, { projectId: "b", taskId: null })).toEqual({
      taskCaption: "Task",
      firstTaskEntry: "No specific task",
      switchHint: null,
      noOpenTasks: null,
    });
  });
});

describe("timer panel", () => {
  const choice = { projectId: "p1", taskId: null };
  it.each<[string, DeepPartial<EngineSnapshot>, { projectId: string | null; taskId: string | null }, boolean, object]>([
    ["ready", {}, choice, false, { caption: "Ready", button: { action: "start", label: "Start timer", title: null, disabled: false, icon: "play" } }],
    ["no project", {}, { projectId: null, taskId: null }, false, { button: { action: "start", disabled: true } }],
    ["busy", {}, choice, true, { button: { disabled: true, icon: "spinner" } }],
    ["tracking", TRACKING, choice, false, { caption: "Current session", clockSeconds: 4000, button: { action: "stop", label: "Stop timer", icon: "stop", running: true, disabled: false } }],
    [
      "task required",
      { policy: { policy: { requireTask: true } } },
      choice,
      false,
      { button: { action: "start", label: "Start timer", title: "Choose a task first", disabled: true } },
    ],
    [
      "review needed",
      { policy: { requiresAcknowledgement: true } },
      choice,
      false,
      { caption: "Review needed", button: { action: "review", label: "Review what Vantore records", icon: "shield", disabled: false } },
    ],
    [
      "on a break",
      { onBreak: { since: "2026-01-31T15:00:00.000Z", projectId: "p1", taskId: null } },
      choice,
      false,
      { caption: "On break", clockSeconds: 125, showBreakLine: true, showBreakButton: false, button: { action: "resume", label: "Resume" } },
    ],
  ])("%s", (_name, patch, c, busy, want) => {
    expect(timerView(snap(patch), c, busy, Date.parse("2026-01-31T15:02:05.500Z"))).toMatchObject(want);
  });

  it("shows today's total as a short duration", () => {
    expect(timerView(snap({ todayTotalSeconds: 7500 }), choice, false, 0).today).toBe("Today 2h 05m");
  });
});

describe("activity, screenshot and idle panels", () => {
  const slot = {
    slotStartedAt: "2026-01-31T15:20:00.000Z",
    segmentSeconds: 300,
    activeSeconds: 150,
    activityPercentage: 50,
    keystrokesCount: 12,
    mouseClicksCount: 3,
    activityTracked: true,
  };
  it.each<[string, DeepPartial<EngineSnapshot>, object]>([
    ["no slot", {}, { caption: "10-min activity ", value: "—", bar: { width: 0, faint: false }, line: "Start the timer to measure activity", counts: null }],
    ["tracked", { ...TRACKING, currentSlot: slot }, { caption: "10-min activity · 3:20–:30", value: "50%", level: "medium", bar: { width: 50, faint: false }, line: "150/300s active", counts: { keys: 12, clicks: 3 } }],
    ["untracked", { ...TRACKING, currentSlot: { ...slot, activityTracked: false } }, { value: "—", level: null, bar: { width: 100, faint: true }, line: "Activity not recorded by your organisation" }],
  ])("%s", (_name, patch, want) => expect(activityView(snap(patch), T)).toMatchObject(want));

  it.each<[string, Partial<AgentPolicy>, string]>([
    ["off", { screenshotsPerSlot: 0 }, "Screenshots are off for you"],
    ["range", { screenshotsPerSlot: 3, screenshotsPerSlotMin: 1 }, "Screenshots are taken at random moments while tracking (1–3 per 10 minutes)"],
    ["fixed and blurred", { screenshotsPerSlot: 2, screenshotsPerSlotMin: 2, screenshotBlur: true }, "Screenshots are taken at random moments while tracking (2 per 10 minutes, blurred)"],
  ])("placeholder: %s", (_name, p, want) => {
    expect(screenshotPlaceholder(snap({ policy: { policy: p } }))).toBe(want);
  });

  it("uses the applied policy for the placeholder", () => {
    const s = snap({ ...TRACKING, policy: { policy: { screenshotsPerSlot: 0 }, applied: policy({ screenshotsPerSlot: 1, screenshotsPerSlotMin: 1 }) } });
    expect(screenshotPlaceholder(s)).toBe("Screenshots are taken at random moments while tracking (1 per 10 minutes)");
  });

  it.each<[string, object, object]>([
    ["several monitors", { thumbnailDataUrl: "data:image/webp;base64,AA==", monitorCount: 2, activeAppName: "Code", blurred: true }, { unavailable: false, blurred: true, app: "Code · 2 monitors" }],
    ["one monitor, no thumbnail", { thumbnailDataUrl: null, monitorCount: 1, activeAppName: "Code", blurred: false }, { unavailable: true, app: "Code" }],
    ["a thumbnail that is not inline data", { thumbnailDataUrl: "https://example.com/x.png", monitorCount: 1, activeAppName: null, blurred: false }, { image: null, unavailable: true, app: null }],
  ])("last screenshot: %s", (_name, shot, want) => {
    const s = snap({ lastScreenshot: { capturedAt: "2026-01-31T15:07:09.000Z", ...shot } as EngineSnapshot["lastScreenshot"] });
    const v = screenshotView(s, T)!;
    expect(v).toMatchObject(want);
    expect(v.time.replace(/\u202f/g, " ")).toBe("3:07:09 PM");
  });

  it("words the idle question", () => {
    const v = idleView(
      snap({ ...TRACKING, idle: { idleSince: "2026-01-31T15:00:00.000Z", idleSeconds: 3900, autoStopAt: "2026-01-31T15:30:00.000Z" } }),
      T,
    )!;
    const clean = (x: string) => x.replace(/\u202f/g, " ");
    expect(v.title).toBe("You’ve been idle");
    expect(clean(v.text)).toBe("No keyboard or mouse activity since 3:00 PM (1h 05m). Were you working?");
    expect(clean(v.note)).toBe(
      "The timer keeps running and uploads wait until you choose. If you don’t answer, the timer stops at 3:30 PM and the idle time is not recorded.",
    );
    expect(idleView(snap())).toBeNull();
  });
});

describe("dashboard address", () => {
  it.each([
    ["https://vantore.example.com", "https://vantore.example.com/me/tracking"],
    ["https://vantore.example.com///", "https://vantore.example.com/me/tracking"],
    [null, null],
  ])("%s", (base, want) => expect(dashboardUrl(base)).toBe(want));
});
