// What the employee is typing survives the window's web view being released while the
// window is hidden: the shell asks for the drafts before it lets the view go and hands them
// to the next page. Passwords are never kept.

import { useState } from "preact/hooks";

interface DraftWindow {
  __vantoreRestoredDrafts?: unknown;
  __vantoreDrafts?: () => Record<string, string>;
}

const drafts = new Map<string, string>();
let restored = new Map<string, string>();

/** Reads the drafts handed over by the shell and lets it collect the current ones. */
export function installDrafts(target: object = globalThis): void {
  const win = target as DraftWindow;
  restored = new Map();
  drafts.clear();
  const given = win.__vantoreRestoredDrafts;
  if (given && typeof given === "object") {
    for (const [key, value] of Object.entries(given)) if (typeof value === "string") restored.set(key, value);
  }
  win.__vantoreDrafts = () => Object.fromEntries(drafts);
}

/** The draft handed over for `key`, once; it stays a draft until replaced or cleared. */
export function takeRestored(key: string): string | undefined {
  const value = restored.get(key);
  restored.delete(key);
  if (value !== undefined) drafts.set(key, value);
  return value;
}

/** Remembers what is typed under `key`; null or empty forgets it. */
export function keepDraft(key: string, value: string | null): void {
  if (value === null || value === "") drafts.delete(key);
  else drafts.set(key, value);
}

/** useState for a text field whose content is kept as a draft. */
export function useDraft(key: string, initial: string): [string, (value: string) => void] {
  const [value, setValue] = useState(() => takeRestored(key) ?? initial);
  return [
    value,
    (next: string) => {
      keepDraft(key, next === initial ? null : next);
      setValue(next);
    },
  ];
}
