import { describe, expect, it } from "vitest";
import {
  activityLevel,
  formatClock,
  formatHours,
  formatShortDuration,
  formatSlotLabel,
  formatTimeLeft,
  formatTimeOfDay,
} from "../src/format";

const US_UTC = { locale: "en-US", timeZone: "UTC" };

describe("clock", () => {
  it.each([
    [0, "00:00:00"],
    [9, "00:00:09"],
    [3909, "01:05:09"],
    [86_399, "23:59:59"],
    [360_000, "100:00:00"],
    [-5, "00:00:00"],
    [59.9, "00:00:59"],
  ])("%s s → %s", (s, want) => expect(formatClock(s)).toBe(want));
});

describe("short duration", () => {
  it.each([
    [0, "0m"],
    [59, "0m"],
    [420, "7m"],
    [3599, "59m"],
    [3600, "1h 00m"],
    [7500, "2h 05m"],
    [12 * 3600 + 30 * 60, "12h 30m"],
    [-100, "0m"],
  ])("%s s → %s", (s, want) => expect(formatShortDuration(s)).toBe(want));
});

describe("time of day", () => {
  it.each([
    ["2026-01-31T15:07:00.000Z", false, US_UTC, "3:07 PM"],
    ["2026-01-31T15:07:42.250Z", true, US_UTC, "3:07:42 PM"],
    ["2026-01-31T00:05:00.000Z", false, US_UTC, "12:05 AM"],
    ["2026-01-31T15:07:00.000Z", false, { locale: "en-GB", timeZone: "UTC" }, "15:07"],
    ["2026-01-31T15:07:00.000Z", false, { locale: "en-US", timeZone: "Asia/Kolkata" }, "8:37 PM"],
    ["not a time", false, US_UTC, ""],
  ] as const)("%s (seconds %s) → %s", (at, withSeconds, opts, want) => {
    expect(formatTimeOfDay(at, withSeconds, opts).replace(/\u202f/g, " ")).toBe(want);
  });
});

describe("slot label", () => {
  it.each([
    ["2026-01-31T15:20:00.000Z", US_UTC, "3:20–:30"],
    ["2026-01-31T15:50:00.000Z", US_UTC, "3:50–:00"],
    ["2026-01-31T09:00:00.000Z", US_UTC, "9:00–:10"],
    ["2026-01-31T15:20:00.000Z", { locale: "en-GB", timeZone: "UTC" }, "15:20–:30"],
    // A half-hour zone moves the local minute; the label floors the local minute.
    ["2026-01-31T09:20:00.000Z", { locale: "en-US", timeZone: "Asia/Kolkata" }, "2:50–:00"],
    ["2026-01-31T09:20:00.000Z", { locale: "en-US", timeZone: "Asia/Kathmandu" }, "3:00–:10"],
  ] as const)("%s in %o → %s", (at, opts, want) => expect(formatSlotLabel(at, opts)).toBe(want));
});

describe("hours", () => {
  it.each([
    [28_800, "8 h"],
    [27_000, "7.5 h"],
    [12_000, "3.33 h"],
    [3618, "1.01 h"],
    [144_000, "40 h"],
    [900, "0.25 h"],
    [0, "0 h"],
  ])("%s s → %s", (s, want) => expect(formatHours(s)).toBe(want));
});

describe("time left", () => {
  it.each([
    [0, "under a minute"],
    [59, "under a minute"],
    [-30, "under a minute"],
    [60, "1 min"],
    [2520, "42 min"],
    [3599, "59 min"],
    [3600, "1 h"],
    [3900, "1 h 5 min"],
    [7260, "2 h 1 min"],
    [36_000, "10 h"],
  ])("%s s → %s", (s, want) => expect(formatTimeLeft(s)).toBe(want));
});

describe("activity level", () => {
  it.each([
    [100, "high"],
    [60, "high"],
    [59, "medium"],
    [30, "medium"],
    [29, "low"],
    [0, "low"],
  ] as const)("%s %% → %s", (pct, want) => expect(activityLevel(pct)).toBe(want));
});
