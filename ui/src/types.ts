// Shapes of the values the native side hands to the page.

export interface AuthUser {
  id: string;
  organizationId: string;
  organizationName: string;
  name: string;
  email: string;
  role: string;
  status: string;
  timezone: string;
}

export interface CurrentSlot {
  slotStartedAt: string;
  segmentSeconds: number;
  activeSeconds: number;
  activityPercentage: number;
  keystrokesCount: number;
  mouseClicksCount: number;
  activityTracked: boolean;
}

export interface IdleInfo {
  idleSince: string;
  idleSeconds: number;
  autoStopAt: string;
}

export interface SyncState {
  online: boolean;
  syncing: boolean;
  authExpired: boolean;
  lastSyncAt: string | null;
  lastError: string | null;
  queuedIntervals: number;
  queuedScreenshots: number;
  heldIntervals: number;
  failingIntervals: number;
  failedIntervals: number;
  lastFailure: string | null;
  clockDriftSeconds: number;
  clockDriftFlagged: boolean;
}

export interface LastScreenshot {
  capturedAt: string;
  thumbnailDataUrl: string | null;
  monitorCount: number;
  activeAppName: string | null;
  blurred: boolean;
}

export type AppTracking = "OFF" | "APPS" | "APPS_AND_SITES";
export type SiteDetail = "DOMAIN" | "FULL_URL";

export interface AgentPolicy {
  trackingEnabled: boolean;
  screenshotsPerSlot: number;
  screenshotsPerSlotMin: number;
  screenshotBlur: boolean;
  idleTimeoutSeconds: number | null;
  recordActivity: boolean;
  appTracking: AppTracking;
  captureWindowTitles: boolean;
  requireTask: boolean;
  privateApps: string[];
  dailyLimitSeconds: number | null;
  weeklyLimitSeconds: number | null;
  siteDetail: SiteDetail;
}

export interface PolicyBlock {
  policy: AgentPolicy;
  version: string | null;
  applied: AgentPolicy | null;
  appliedVersion: string | null;
  requiresAcknowledgement: boolean;
  acknowledgedVersion: string | null;
  updateRequired: boolean;
  minAgentVersion: string | null;
  source: "DEFAULTS" | "CACHE" | "SERVER";
  serverSupported: boolean | null;
}

export interface Notice {
  code: string;
  message: string;
  at: string;
  settingsUrl?: string;
}

export interface StorageState {
  capturingPaused: boolean;
  reason: string | null;
  message: string | null;
  queuedBytes: number;
}

export interface BreakInfo {
  since: string;
  projectId: string;
  taskId: string | null;
}

export type DeviceLinkStatus = "PENDING" | "DENIED" | "EXPIRED" | "FAILED";

export interface DeviceLink {
  userCode: string;
  verificationUri: string;
  verificationUriComplete: string;
  expiresAt: string;
  status: DeviceLinkStatus;
  message: string | null;
}

export interface UpdateState {
  available: string | null;
  deferred: boolean;
  installing: boolean;
  error: string | null;
}

export interface LimitState {
  kind: "DAILY" | "WEEKLY" | null;
  limitSeconds: number | null;
  usedSeconds: number | null;
  remainingSeconds: number | null;
  warning: boolean;
  reached: boolean;
  budgetStopProjectId: string | null;
}

export interface EngineSnapshot {
  signedIn: boolean;
  user: AuthUser | null;
  apiBase: string | null;
  tracking: boolean;
  projectId: string | null;
  taskId: string | null;
  sessionStartedAt: string | null;
  elapsedSessionSeconds: number;
  todayTotalSeconds: number;
  currentSlot: CurrentSlot | null;
  idle: IdleInfo | null;
  sync: SyncState;
  lastScreenshot: LastScreenshot | null;
  inputMonitoring: { available: boolean; error: string | null };
  /** Whether the sites of the running segment can be recorded, and what the agent changed on the desktop to record them. */
  siteRecording: { available: boolean; error: string | null; info: string | null };
  platform: string;
  agentVersion: string;
  policy: PolicyBlock;
  notice: Notice | null;
  pendingStop: Notice | null;
  storage: StorageState;
  onBreak: BreakInfo | null;
  deviceLink: DeviceLink | null;
  note: string | null;
  trackingElsewhere: { deviceName: string; since: string } | null;
  autostart: boolean | null;
  update: UpdateState;
  deviceSession: boolean;
  limit: LimitState | null;
}

export interface Task {
  id: string;
  projectId?: string;
  name: string;
  status: string;
}

export interface Project {
  id: string;
  name: string;
  color?: string;
  status?: string;
  tasks: Task[];
}

export interface LastSelection {
  projectId: string;
  taskId: string | null;
}

/** The failure of a command as the page handles it. */
export interface CommandError {
  code: string;
  message: string;
  settingsUrl?: string;
}
