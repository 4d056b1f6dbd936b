// Display formats used across the page. Each takes an optional locale and time zone so
// that tests can pin them; the page passes neither and gets the user's own settings.

export interface TimeOptions {
  locale?: string;
  timeZone?: string;
}

function wholeNonNegative(seconds: number): number {
  if (!Number.isFinite(seconds) || seconds < 0) return 0;
  return Math.floor(seconds);
}

function pad2(n: number): string {
  return n < 10 ? `0${n}` : String(n);
}

/** HH:MM:SS; hours may exceed 99. */
export function formatClock(seconds: number): string {
  const s = wholeNonNegative(seconds);
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  return `${pad2(h)}:${pad2(m)}:${pad2(s % 60)}`;
}

/** "2h 05m" with at least an hour, else "7m". */
export function formatShortDuration(seconds: number): string {
  const s = wholeNonNegative(seconds);
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  return h >= 1 ? `${h}h ${pad2(m)}m` : `${m}m`;
}

function toDate(value: string | number | Date): Date {
  return value instanceof Date ? value : new Date(value);
}

/** Local time of day: numeric hour and two-digit minute, optionally seconds ("3:07 PM"). */
export function formatTimeOfDay(
  value: string | number | Date,
  withSeconds = false,
  opts: TimeOptions = {},
): string {
  const date = toDate(value);
  if (Number.isNaN(date.getTime())) return "";
  return new Intl.DateTimeFormat(opts.locale, {
    hour: "numeric",
    minute: "2-digit",
    ...(withSeconds ? { second: "2-digit" } : {}),
    timeZone: opts.timeZone,
  }).format(date);
}

/** "3:20–:30": local hour without a day-period mark, minute floored to ten, then the slot end's minute. */
export function formatSlotLabel(value: string | number | Date, opts: TimeOptions = {}): string {
  const date = toDate(value);
  if (Number.isNaN(date.getTime())) return "";
  const parts = new Intl.DateTimeFormat(opts.locale, {
    hour: "numeric",
    minute: "2-digit",
    timeZone: opts.timeZone,
  }).formatToParts(date);
  const hour = parts.find((p) => p.type === "hour")?.value ?? "";
  const minute = Number(parts.find((p) => p.type === "minute")?.value ?? "0");
  const from = Math.floor(minute / 10) * 10;
  const to = (from + 10) % 60;
  return `${hour}:${pad2(from)}\u2013:${pad2(to)}`;
}

/** "8 h", "7.5 h", "3.33 h". */
export function formatHours(seconds: number): string {
  // Hundredths of an hour are 36 seconds, so rounding stays in integers.
  const hundredths = Math.round(seconds / 36);
  if (hundredths % 100 === 0) return `${hundredths / 100} h`;
  return `${(hundredths / 100).toFixed(2).replace(/0$/, "")} h`;
}

/** "1 h 5 min", "42 min", "under a minute". */
export function formatTimeLeft(seconds: number): string {
  const minutes = Math.floor(wholeNonNegative(seconds) / 60);
  if (minutes === 0) return "under a minute";
  if (minutes >= 60) {
    const h = Math.floor(minutes / 60);
    const rest = minutes % 60;
    return rest === 0 ? `${h} h` : `${h} h ${rest} min`;
  }
  return `${minutes} min`;
}

export type ActivityLevel = "high" | "medium" | "low";

export function activityLevel(percentage: number): ActivityLevel {
  if (percentage >= 60) return "high";
  if (percentage >= 30) return "medium";
  return "low";
}
