// Local storage access; the web view may refuse it, and every failure is ignored.

export const THEME_KEY = "vantore.theme";
export const SERVER_KEY = "vantore.server";

export function readStored(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeStored(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // storage unavailable: nothing to do
  }
}

/** Dark mode from the stored choice, else from the system preference. */
export function initialDark(stored: string | null, systemPrefersDark: boolean): boolean {
  if (stored !== null) return stored === "dark";
  return systemPrefersDark;
}

export function systemPrefersDark(): boolean {
  try {
    return window.matchMedia("(prefers-color-scheme: dark)").matches;
  } catch {
    return false;
  }
}

export function applyTheme(dark: boolean): void {
  document.documentElement.classList.toggle("dark", dark);
}

export const DEFAULT_SERVER_URL: string =
  (import.meta.env.VITE_DEFAULT_SERVER_URL as string | undefined) || "http://127.0.0.1:8787";
