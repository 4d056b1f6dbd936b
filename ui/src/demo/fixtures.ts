// Plausible snapshots for running the page without the native side.

import type { AgentPolicy, EngineSnapshot, Project } from "../types";

export const DEFAULT_POLICY: AgentPolicy = {
  trackingEnabled: true,
  screenshotsPerSlot: 3,
  screenshotsPerSlotMin: 1,
  screenshotBlur: false,
  idleTimeoutSeconds: 300,
  recordActivity: true,
  appTracking: "APPS",
  captureWindowTitles: true,
  requireTask: false,
  privateApps: [
    "1Password",
    "Bitwarden",
    "Dashlane",
    "Enpass",
    "KeePass",
    "KeePassXC",
    "Keychain Access",
    "LastPass",
    "title:*online banking*",
    "title:*netbanking*",
  ],
  dailyLimitSeconds: null,
  weeklyLimitSeconds: null,
  siteDetail: "DOMAIN",
};

export function signedOutSnapshot(): EngineSnapshot {
  return {
    signedIn: false,
    user: null,
    apiBase: null,
    tracking: false,
    projectId: null,
    taskId: null,
    sessionStartedAt: null,
    elapsedSessionSeconds: 0,
    todayTotalSeconds: 0,
    currentSlot: null,
    idle: null,
    sync: {
      online: false,
      syncing: false,
      authExpired: false,
      lastSyncAt: null,
      lastError: null,
      queuedIntervals: 0,
      queuedScreenshots: 0,
      heldIntervals: 0,
      failingIntervals: 0,
      failedIntervals: 0,
      lastFailure: null,
      clockDriftSeconds: 0,
      clockDriftFlagged: false,
    },
    lastScreenshot: null,
    inputMonitoring: { available: true, error: null },
    siteRecording: { available: true, error: null, info: null },
    platform: "windows",
    agentVersion: "1.3.0",
    policy: {
      policy: { ...DEFAULT_POLICY, privateApps: [...DEFAULT_POLICY.privateApps] },
      version: null,
      applied: null,
      appliedVersion: null,
      requiresAcknowledgement: false,
      acknowledgedVersion: null,
      updateRequired: false,
      minAgentVersion: null,
      source: "DEFAULTS",
      serverSupported: null,
    },
    notice: null,
    pendingStop: null,
    storage: { capturingPaused: false, reason: null, message: null, queuedBytes: 0 },
    onBreak: null,
    deviceLink: null,
    note: null,
    trackingElsewhere: null,
    autostart: false,
    update: { available: null, deferred: false, installing: false, error: null },
    deviceSession: false,
    limit: null,
  };
}

export const DEMO_USER = {
  id: "7d0c2a4e-3f0b-4f1e-9d43-5b1f0c6a8e21",
  organizationId: "b3a1f6d2-0c8e-4a57-9b6e-2f4d8c1a7e90",
  organizationName: "Northwind Studio",
  name: "Alex Morgan",
  email: "alex.morgan@northwind.example",
  role: "EMPLOYEE",
  status: "ACTIVE",
  timezone: "Europe/Berlin",
};

/** Signed in, stopped, everything uploaded. */
export function readySnapshot(apiBase = "http://127.0.0.1:8787"): EngineSnapshot {
  const s = signedOutSnapshot();
  s.signedIn = true;
  s.user = { ...DEMO_USER };
  s.apiBase = apiBase;
  s.deviceSession = true;
  s.todayTotalSeconds = 3 * 3600 + 25 * 60;
  s.sync.online = true;
  s.sync.lastSyncAt = new Date(Date.now() - 42_000).toISOString();
  s.policy.version = "v7";
  s.policy.acknowledgedVersion = "v7";
  s.policy.source = "SERVER";
  s.policy.serverSupported = true;
  return s;
}

export function demoProjects(): Project[] {
  return [
    {
      id: "p-website",
      name: "Website relaunch",
      color: "#0ea5e9",
      status: "ACTIVE",
      tasks: [
        { id: "t-hero", projectId: "p-website", name: "Hero section", status: "IN_PROGRESS" },
        { id: "t-nav", projectId: "p-website", name: "Navigation", status: "TODO" },
        { id: "t-old", projectId: "p-website", name: "Old landing page", status: "DONE" },
      ],
    },
    {
      id: "p-mobile",
      name: "Mobile app",
      color: "#22c55e",
      status: "ACTIVE",
      tasks: [{ id: "t-login", projectId: "p-mobile", name: "Login flow", status: "TODO" }],
    },
    { id: "p-internal", name: "Internal", color: "#a855f7", status: "ACTIVE", tasks: [] },
  ];
}

/** A small striped picture standing in for a screenshot thumbnail. */
export const DEMO_THUMBNAIL =
  "data:image/svg+xml;base64," +
  btoa(
    '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 160 90">' +
      '<rect width="160" height="90" fill="#e2e8f0"/>' +
      '<rect width="160" height="12" fill="#334155"/>' +
      '<rect x="10" y="22" width="60" height="56" rx="3" fill="#bae6fd"/>' +
      '<rect x="80" y="22" width="70" height="8" rx="2" fill="#94a3b8"/>' +
      '<rect x="80" y="36" width="55" height="8" rx="2" fill="#94a3b8"/>' +
      '<rect x="80" y="50" width="64" height="8" rx="2" fill="#94a3b8"/>' +
      "</svg>",
  );
