// A small in-memory engine that answers the page's commands with plausible snapshots.
// It stands in for the native side when the page runs in a plain browser (development,
// page tests) and records every command it receives.

import type { Reply } from "../bridge";
import type { AgentPolicy, CommandError, EngineSnapshot, LastSelection, Project, Task } from "../types";
import { DEMO_THUMBNAIL, DEMO_USER, demoProjects, readySnapshot, signedOutSnapshot } from "./fixtures";

export type Emit = (event: string, payload: unknown) => void;

export interface RecordedCall {
  cmd: string;
  args: Record<string, unknown>;
}

type Patch<T> = { [K in keyof T]?: T[K] extends object | null ? Patch<NonNullable<T[K]>> | T[K] : T[K] };

function clone<T>(v: T): T {
  return JSON.parse(JSON.stringify(v)) as T;
}

function isPlainObject(v: unknown): v is Record<string, unknown> {
  return v !== null && typeof v === "object" && !Array.isArray(v);
}

/** Merges `patch` into `target`; plain objects merge key by key, anything else replaces. */
export function deepMerge(target: Record<string, unknown>, patch: Record<string, unknown>): void {
  for (const [k, v] of Object.entries(patch)) {
    const cur = target[k];
    if (isPlainObject(v) && isPlainObject(cur)) deepMerge(cur, v);
    else target[k] = clone(v);
  }
}

function iso(ms: number): string {
  return new Date(ms).toISOString();
}

const CAPTURE_BLOCKED: CommandError = {
  code: "SCREEN_CAPTURE_BLOCKED",
  message: "Windows blocked the screen capture. Allow apps to capture the screen in the privacy settings.",
  settingsUrl: "ms-settings:privacy",
};

export class FakeEngine {
  state: EngineSnapshot;
  projects: Project[] = demoProjects();
  lastSelection: LastSelection | null = null;
  calls: RecordedCall[] = [];
  /** Errors to answer the next calls of a command with, oldest first. */
  failures = new Map<string, unknown[]>();
  /** The policy the "server" has, picked up by refresh_policy. */
  serverPolicy: { version: string; policy: AgentPolicy } | null = null;
  captureBlocked = false;
  /** Milliseconds each command waits before answering. */
  delayMs = 0;
  private taskCounter = 0;

  constructor(
    private emit: Emit,
    initial: EngineSnapshot = signedOutSnapshot(),
    private now: () => number = () => Date.now(),
  ) {
    this.state = clone(initial);
  }

  snapshot(): EngineSnapshot {
    return clone(this.state);
  }

  /** Changes the state and sends it to the page as a tick, without moving the clocks. */
  set(patch: Patch<EngineSnapshot>): void {
    deepMerge(this.state as unknown as Record<string, unknown>, patch as Record<string, unknown>);
    this.emit("vantore://tick", this.snapshot());
  }

  failNext(cmd: string, error: unknown): void {
    const list = this.failures.get(cmd) ?? [];
    list.push(error);
    this.failures.set(cmd, list);
  }

  /** A new policy version appears on the server and must be acknowledged. */
  publishPolicy(version: string, patch: Partial<AgentPolicy>): void {
    this.serverPolicy = { version, policy: { ...this.state.policy.policy, ...patch } };
  }

  /** One pass of the tick loop: advances the clocks of the running session and emits the snapshot. */
  tick(): void {
    const s = this.state;
    const now = this.now();
    if (s.tracking && s.sessionStartedAt) {
      s.elapsedSessionSeconds = Math.floor((now - Date.parse(s.sessionStartedAt)) / 1000);
      const slotStart = Math.floor(now / 600_000) * 600_000;
      const seg = Math.max(0, Math.floor((now - Math.max(slotStart, Date.parse(s.sessionStartedAt))) / 1000));
      const slot = s.currentSlot;
      if (slot) {
        slot.slotStartedAt = iso(slotStart);
        slot.segmentSeconds = seg;
        slot.activeSeconds = Math.min(seg, Math.round(seg * 0.72));
        slot.activityPercentage = seg < 1 ? 0 : Math.round((slot.activeSeconds / seg) * 100);
      }
    }
    if (s.idle) {
      s.idle.idleSeconds = Math.max(0, Math.floor((now - Date.parse(s.idle.idleSince)) / 1000));
    }
    this.emit("vantore://tick", this.snapshot());
  }

  async handle(cmd: string, args: Record<string, unknown>): Promise<Reply> {
    this.calls.push({ cmd, args: clone(args ?? {}) });
    if (this.delayMs > 0) await new Promise((r) => setTimeout(r, this.delayMs));
    const queued = this.failures.get(cmd);
    if (queued && queued.length > 0) return { ok: false, error: queued.shift() };
    try {
      return { ok: true, result: this.run(cmd, args ?? {}) };
    } catch (error) {
      return { ok: false, error };
    }
  }

  private fail(code: string, message: string): never {
    throw { code, message } satisfies CommandError;
  }

  private requireSession(): void {
    if (!this.state.signedIn) this.fail("UNAUTHORIZED", "Please sign in first.");
  }

  private startChecks(projectId: unknown, taskId: unknown): void {
    const s = this.state;
    this.requireSession();
    if (s.idle) this.fail("IDLE_PENDING", "Answer the idle question first: keep or discard the idle time.");
    if (s.policy.updateRequired) {
      this.fail(
        "UPDATE_REQUIRED",
        `This version of Vantore (${s.agentVersion}) is no longer supported by your organisation. Install version ${s.policy.minAgentVersion ?? "?"} or later to keep tracking.`,
      );
    }
    if (!s.policy.policy.trackingEnabled) {
      this.fail(
        "TRACKING_DISABLED",
        "Time tracking is turned off for you. Ask your organisation's admin if you think this is a mistake.",
      );
    }
    if (s.policy.requiresAcknowledgement) {
      this.fail("ACK_REQUIRED", "Review what Vantore records and accept it before starting the timer.");
    }
    if (s.policy.policy.requireTask && !taskId) {
      this.fail("TASK_REQUIRED", "Your organisation requires a task. Choose a task before starting the timer.");
    }
    if (s.limit?.reached && s.limit.kind && s.limit.limitSeconds !== null) {
      const hours = s.limit.limitSeconds / 3600;
      this.fail(
        "LIMIT_REACHED",
        `You reached your ${s.limit.kind === "DAILY" ? "daily" : "weekly"} limit of ${hours} h. The timer can start again when the limit resets.`,
      );
    }
    if (typeof projectId !== "string" || !this.projects.some((p) => p.id === projectId)) {
      this.fail("VALIDATION_ERROR", "Choose a project first.");
    }
    if (this.captureBlocked) throw { ...CAPTURE_BLOCKED };
  }

  private openSegment(projectId: string, taskId: string | null, sessionStart: number): void {
    const s = this.state;
    const now = this.now();
    s.tracking = true;
    s.projectId = projectId;
    s.taskId = taskId;
    s.sessionStartedAt = iso(sessionStart);
    s.elapsedSessionSeconds = Math.floor((now - sessionStart) / 1000);
    s.currentSlot = {
      slotStartedAt: iso(Math.floor(now / 600_000) * 600_000),
      segmentSeconds: 0,
      activeSeconds: 0,
      activityPercentage: 0,
      keystrokesCount: 0,
      mouseClicksCount: 0,
      activityTracked: s.policy.policy.recordActivity,
    };
    s.policy.applied = clone(s.policy.policy);
    s.policy.appliedVersion = s.policy.version;
    this.lastSelection = { projectId, taskId };
  }

  private closeSession(): void {
    const s = this.state;
    if (s.tracking) s.todayTotalSeconds += Math.max(0, s.elapsedSessionSeconds);
    s.tracking = false;
    s.projectId = null;
    s.taskId = null;
    s.sessionStartedAt = null;
    s.elapsedSessionSeconds = 0;
    s.currentSlot = null;
    s.pendingStop = null;
    s.note = null;
    s.policy.applied = null;
    s.policy.appliedVersion = null;
  }

  private run(cmd: string, args: Record<string, unknown>): unknown {
    const s = this.state;
    const now = this.now();
    switch (cmd) {
      case "get_state":
        return this.snapshot();
      case "login": {
        const { apiBase, email, password } = args as Record<string, string>;
        if (typeof apiBase !== "string" || !/^https?:\/\//.test(apiBase)) {
          this.fail("BAD_URL", "Enter the server address, starting with http:// or https://.");
        }
        if (!email || !password) this.fail("INVALID_CREDENTIALS", "E-mail or password is wrong.");
        this.signIn(apiBase, email);
        return this.snapshot();
      }
      case "logout": {
        const keep = s.sync.queuedIntervals;
        this.state = signedOutSnapshot();
        this.state.sync.queuedIntervals = keep;
        return this.snapshot();
      }
      case "start_device_link": {
        const apiBase = String(args.apiBase ?? "");
        if (!/^https?:\/\//.test(apiBase)) {
          this.fail("BAD_URL", "Enter the server address, starting with http:// or https://.");
        }
        const base = apiBase.replace(/\/+$/, "");
        s.deviceLink = {
          userCode: "WDJB-MJHT",
          verificationUri: `${base}/device`,
          verificationUriComplete: `${base}/device?code=WDJB-MJHT`,
          expiresAt: iso(now + 600_000),
          status: "PENDING",
          message: null,
        };
        return this.snapshot();
      }
      case "cancel_device_link":
        s.deviceLink = null;
        return this.snapshot();
      case "list_projects":
        this.requireSession();
        return clone(this.projects);
      case "last_selection":
        return this.lastSelection ? clone(this.lastSelection) : null;
      case "check_screen_permission":
        if (this.captureBlocked) throw { ...CAPTURE_BLOCKED };
        return 1;
      case "start_timer": {
        const taskId = (args.taskId as string | null | undefined) ?? null;
        if (s.tracking) return this.run("switch_task", args);
        this.startChecks(args.projectId, taskId);
        s.notice = null;
        s.onBreak = null;
        this.openSegment(args.projectId as string, taskId, now);
        return this.snapshot();
      }
      case "switch_task": {
        if (!s.tracking || !s.sessionStartedAt) this.fail("NOT_TRACKING", "The timer is not running.");
        const taskId = (args.taskId as string | null | undefined) ?? null;
        if (s.policy.policy.requireTask && !taskId) {
          this.fail("TASK_REQUIRED", "Your organisation requires a task. Choose a task before starting the timer.");
        }
        this.openSegment(args.projectId as string, taskId, Date.parse(s.sessionStartedAt!));
        return this.snapshot();
      }
      case "stop_timer":
        this.closeSession();
        return this.snapshot();
      case "take_break": {
        if (s.idle) this.fail("IDLE_PENDING", "Answer the idle question first: keep or discard the idle time.");
        if (!s.tracking) this.fail("NOT_TRACKING", "The timer is not running.");
        const onBreak = { since: iso(now), projectId: s.projectId!, taskId: s.taskId };
        this.closeSession();
        s.onBreak = onBreak;
        return this.snapshot();
      }
      case "resume_break": {
        if (!s.onBreak) this.fail("NOT_ON_BREAK", "You are not on a break.");
        const b = s.onBreak!;
        this.startChecks(b.projectId, b.taskId);
        s.onBreak = null;
        this.openSegment(b.projectId, b.taskId, now);
        return this.snapshot();
      }
      case "refresh_policy":
        if (this.serverPolicy && this.serverPolicy.version !== s.policy.version) {
          s.policy.policy = clone(this.serverPolicy.policy);
          s.policy.version = this.serverPolicy.version;
          s.policy.requiresAcknowledgement = true;
        }
        return this.snapshot();
      case "acknowledge_policy": {
        const v = args.policyVersion;
        if (v !== undefined && v !== null && v !== s.policy.version) {
          this.fail("POLICY_CHANGED", "The policy changed while you were reviewing it. Please review the updated version.");
        }
        s.policy.acknowledgedVersion = s.policy.version;
        s.policy.requiresAcknowledgement = false;
        return this.snapshot();
      }
      case "dismiss_notice":
        s.notice = null;
        return this.snapshot();
      case "resolve_failed":
        if (args.retry) s.sync.queuedIntervals += s.sync.failedIntervals;
        s.sync.failedIntervals = 0;
        s.sync.lastFailure = null;
        return this.snapshot();
      case "resolve_idle": {
        if (!s.idle) return this.snapshot();
        if (!args.keep && s.tracking) {
          s.elapsedSessionSeconds = Math.max(0, s.elapsedSessionSeconds - s.idle.idleSeconds);
        }
        s.idle = null;
        s.sync.heldIntervals = 0;
        return this.snapshot();
      }
      case "set_note":
        if (!s.tracking) this.fail("NOT_TRACKING", "Start the timer to add a note to this session.");
        s.note = String(args.body ?? "").trim() || null;
        return this.snapshot();
      case "create_task": {
        const name = String(args.name ?? "").trim();
        if (!name) this.fail("VALIDATION_ERROR", "Give the task a name.");
        const project = this.projects.find((p) => p.id === args.projectId);
        if (!project) this.fail("NOT_FOUND", "This project is not available any more.");
        const task: Task = { id: `t-new-${++this.taskCounter}`, projectId: project!.id, name, status: "TODO" };
        project!.tasks.push(task);
        return clone(task);
      }
      case "set_autostart":
        s.autostart = !!args.enabled;
        return this.snapshot();
      case "install_update":
        if (s.update.available || s.policy.updateRequired) s.update.installing = true;
        return this.snapshot();
      case "sync_now":
        if (s.sync.online) {
          s.sync.queuedIntervals = s.sync.heldIntervals;
          s.sync.lastSyncAt = iso(now);
        }
        return this.snapshot();
      case "open_url":
        return null;
      default:
        throw `unknown command ${cmd}`;
    }
  }

  private signIn(apiBase: string, email: string): void {
    const keepTracking = this.state.signedIn && this.state.tracking;
    if (!keepTracking) {
      const fresh = readySnapshot(apiBase);
      fresh.autostart = this.state.autostart;
      this.state = fresh;
    }
    const s = this.state;
    s.signedIn = true;
    s.apiBase = apiBase;
    s.user = { ...DEMO_USER, email };
    s.sync.authExpired = false;
    s.deviceLink = null;
  }

  /** Completes a pending browser sign-in as if the user confirmed the code. */
  confirmDeviceLink(): void {
    if (this.state.deviceLink?.status !== "PENDING") return;
    this.signIn(this.state.apiBase ?? "http://127.0.0.1:8787", DEMO_USER.email);
    this.emit("vantore://device-link", { status: "SIGNED_IN" });
    this.tick();
  }

  /** Records a screenshot as the capture task would. */
  screenshot(): void {
    this.state.lastScreenshot = {
      capturedAt: iso(this.now()),
      thumbnailDataUrl: DEMO_THUMBNAIL,
      monitorCount: 2,
      activeAppName: "Visual Studio Code",
      blurred: this.state.policy.policy.screenshotBlur,
    };
    this.emit("vantore://screenshot", clone(this.state.lastScreenshot));
    this.tick();
  }
}
