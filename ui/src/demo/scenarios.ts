// Named starting states for the demo engine, chosen with ?demo=<name>.

import { DEMO_THUMBNAIL, readySnapshot, signedOutSnapshot } from "./fixtures";
import type { FakeEngine } from "./fake-engine";

function ago(ms: number): string {
  return new Date(Date.now() - ms).toISOString();
}

function startTracking(e: FakeEngine, minutesAgo: number): void {
  e.state = readySnapshot();
  e.lastSelection = { projectId: "p-website", taskId: "t-hero" };
  const s = e.state;
  const started = Date.now() - minutesAgo * 60_000;
  s.tracking = true;
  s.projectId = "p-website";
  s.taskId = "t-hero";
  s.sessionStartedAt = new Date(started).toISOString();
  s.elapsedSessionSeconds = minutesAgo * 60;
  s.currentSlot = {
    slotStartedAt: new Date(Math.floor(Date.now() / 600_000) * 600_000).toISOString(),
    segmentSeconds: 274,
    activeSeconds: 211,
    activityPercentage: 77,
    keystrokesCount: 412,
    mouseClicksCount: 96,
    activityTracked: true,
  };
  s.policy.applied = JSON.parse(JSON.stringify(s.policy.policy));
  s.policy.appliedVersion = s.policy.version;
  s.note = "Hero section: responsive images";
  s.lastScreenshot = {
    capturedAt: ago(3 * 60_000),
    thumbnailDataUrl: DEMO_THUMBNAIL,
    monitorCount: 2,
    activeAppName: "Visual Studio Code",
    blurred: false,
  };
  s.sync.queuedIntervals = 1;
}

export const SCENARIOS: Record<string, (e: FakeEngine) => void> = {
  "signed-out": (e) => {
    e.state = signedOutSnapshot();
  },
  ready: (e) => {
    e.state = readySnapshot();
    e.lastSelection = { projectId: "p-website", taskId: "t-hero" };
  },
  tracking: (e) => startTracking(e, 72),
  banners: (e) => {
    startTracking(e, 412);
    const s = e.state;
    s.update.available = "1.3.2";
    s.policy.policy.dailyLimitSeconds = 27_000;
    s.limit = {
      kind: "DAILY",
      limitSeconds: 27_000,
      usedSeconds: 24_660,
      remainingSeconds: 2_340,
      warning: true,
      reached: false,
      budgetStopProjectId: null,
    };
    s.sync.failedIntervals = 1;
    s.sync.lastFailure = "Project is archived";
    s.sync.clockDriftFlagged = true;
    s.sync.clockDriftSeconds = -94;
  },
  ack: (e) => {
    e.state = readySnapshot();
    e.lastSelection = { projectId: "p-website", taskId: "t-hero" };
    const s = e.state;
    s.policy.version = "v8";
    s.policy.acknowledgedVersion = "v7";
    s.policy.requiresAcknowledgement = true;
    Object.assign(s.policy.policy, {
      screenshotsPerSlot: 2,
      screenshotsPerSlotMin: 2,
      screenshotBlur: true,
      appTracking: "APPS_AND_SITES",
      dailyLimitSeconds: 27_000,
      weeklyLimitSeconds: 144_000,
    });
  },
  "first-ack": (e) => {
    SCENARIOS.ack(e);
    e.state.policy.acknowledgedVersion = null;
  },
  idle: (e) => {
    startTracking(e, 95);
    e.state.idle = { idleSince: ago(7 * 60_000), idleSeconds: 420, autoStopAt: new Date(Date.now() + 23 * 60_000).toISOString() };
    e.state.sync.heldIntervals = 1;
  },
  expired: (e) => {
    startTracking(e, 30);
    e.state.sync.authExpired = true;
  },
};
