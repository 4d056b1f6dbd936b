import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import { invoke, listen } from "./bridge";
import {
  chooseAfterLoad,
  isCapturePermissionCode,
  normalizeError,
  screenFor,
  sheetOpensBySelf,
  shouldSwitch,
  type Choice,
  type SheetKey,
} from "./model";
import { applyTheme, THEME_KEY, writeStored } from "./storage";
import type { CommandError, EngineSnapshot, LastSelection, Project } from "./types";
import { SignInScreen } from "./signin";
import { MainScreen } from "./main-screen";
import { IdleDialog, PolicySheet } from "./dialogs";
import { Spinner } from "./widgets";

export interface ActOptions<T> {
  /** Handles the result instead of taking it as the new snapshot. */
  onResult?: (result: T) => void;
  /** Handles a failure that is neither a capture-permission nor an acknowledgement failure. */
  onError?: (error: CommandError) => void;
}

export type Act = <T>(run: () => Promise<T>, opts?: ActOptions<T>) => Promise<boolean>;

export interface SheetState {
  open: boolean;
  shownVersion: string | null;
  error: string | null;
}

/** Everything the screens need from the page's controller. */
export interface Controller {
  snapshot: EngineSnapshot;
  setSnapshot: (s: EngineSnapshot) => void;
  busy: boolean;
  dark: boolean;
  actionError: string | null;
  projectError: string | null;
  captureError: CommandError | null;
  projects: Project[];
  choice: Choice;
  act: Act;
  command: (name: string, args?: Record<string, unknown>) => Promise<boolean>;
  openUrl: (url: string) => void;
  openSheet: () => void;
  toggleTheme: () => void;
  checkPermission: () => void;
  choose: (next: Choice) => void;
  reloadProjects: () => Promise<void>;
}

export function App() {
  const [snapshot, setSnapshotState] = useState<EngineSnapshot | null>(null);
  const snapshotRef = useRef<EngineSnapshot | null>(null);
  const [busyCount, setBusyCount] = useState(0);
  const [actionError, setActionError] = useState<string | null>(null);
  const [projectError, setProjectError] = useState<string | null>(null);
  const [captureError, setCaptureError] = useState<CommandError | null>(null);
  const [projects, setProjects] = useState<Project[]>([]);
  const [choice, setChoice] = useState<Choice>({ projectId: null, taskId: null });
  const [sheet, setSheet] = useState<SheetState>({ open: false, shownVersion: null, error: null });
  const [dark, setDark] = useState(() => document.documentElement.classList.contains("dark"));

  const setSnapshot = useCallback((next: EngineSnapshot) => {
    snapshotRef.current = next;
    setSnapshotState(next);
  }, []);

  // First state, tick events and the web view's "online" event.
  useEffect(() => {
    let live = true;
    invoke<EngineSnapshot>("get_state").then(
      (s) => live && setSnapshot(s),
      (err) => {
        if (!live) return;
        setActionError(normalizeError(err).message);
      },
    );
    const stopTicks = listen("vantore://tick", (payload) => {
      if (live && payload && typeof payload === "object") setSnapshot(payload as EngineSnapshot);
    });
    const onOnline = () => {
      invoke<EngineSnapshot>("sync_now").then(
        (s) => live && setSnapshot(s),
        () => undefined,
      );
    };
    window.addEventListener("online", onOnline);
    return () => {
      live = false;
      stopTicks();
      window.removeEventListener("online", onOnline);
    };
  }, [setSnapshot]);

  const sheetOpenRef = useRef(false);
  const openSheet = useCallback(() => {
    sheetOpenRef.current = true;
    setSheet({ open: true, shownVersion: snapshotRef.current?.policy.version ?? null, error: null });
    invoke<EngineSnapshot>("refresh_policy").then(
      (s) => {
        setSnapshot(s);
        setSheet((cur) => (cur.open ? { ...cur, shownVersion: s.policy.version } : cur));
      },
      () => undefined,
    );
  }, [setSnapshot]);

  const act: Act = useCallback(
    async (run, opts = {}) => {
      setBusyCount((c) => c + 1);
      setActionError(null);
      try {
        const result = await run();
        if (opts.onResult) opts.onResult(result);
        else setSnapshot(result as unknown as EngineSnapshot);
        setCaptureError(null);
        return true;
      } catch (raw) {
        const err = normalizeError(raw);
        if (isCapturePermissionCode(err.code)) setCaptureError(err);
        else if (err.code === "ACK_REQUIRED") openSheet();
        else if (opts.onError) opts.onError(err);
        else setActionError(err.message);
        return false;
      } finally {
        setBusyCount((c) => c - 1);
      }
    },
    [setSnapshot, openSheet],
  );

  const command = useCallback(
    (name: string, args?: Record<string, unknown>) => act(() => invoke<EngineSnapshot>(name, args ?? {})),
    [act],
  );

  const openUrl = useCallback((url: string) => {
    invoke("open_url", { url }).catch((err) => setActionError(normalizeError(err).message));
  }, []);

  const toggleTheme = useCallback(() => {
    setDark((d) => {
      const next = !d;
      applyTheme(next);
      writeStored(THEME_KEY, next ? "dark" : "light");
      return next;
    });
  }, []);

  const checkPermission = useCallback(() => {
    void act(() => invoke<number>("check_screen_permission"), {
      onResult: () => undefined,
      onError: (err) => setCaptureError(err),
    });
  }, [act]);

  const choose = useCallback(
    (next: Choice) => {
      setChoice(next);
      const s = snapshotRef.current;
      if (s && shouldSwitch(s, next)) {
        void command("switch_task", { projectId: next.projectId, taskId: next.taskId ?? null });
      }
    },
    [command],
  );

  const reloadProjects = useCallback(async () => {
    let list: Project[];
    try {
      list = await invoke<Project[]>("list_projects");
    } catch (err) {
      setProjectError(normalizeError(err).message);
      return;
    }
    setProjects(list);
    setProjectError(null);
    let last: LastSelection | null = null;
    try {
      last = await invoke<LastSelection | null>("last_selection");
    } catch {
      last = null;
    }
    setChoice((cur) => chooseAfterLoad(list, cur, last));
  }, []);

  const screen = screenFor(snapshot);

  // Entering the main screen loads the projects and may open the policy sheet by itself.
  const sheetKeyRef = useRef<SheetKey | null | undefined>(undefined);
  useEffect(() => {
    if (screen === "main") {
      void reloadProjects();
    } else {
      sheetKeyRef.current = undefined;
      sheetOpenRef.current = false;
      setSheet({ open: false, shownVersion: null, error: null });
    }
  }, [screen, reloadProjects]);

  useEffect(() => {
    if (screen !== "main" || !snapshot) return;
    const key: SheetKey = {
      requiresAcknowledgement: snapshot.policy.requiresAcknowledgement,
      tracking: snapshot.tracking,
    };
    const prev = sheetKeyRef.current ?? null;
    sheetKeyRef.current = key;
    if (sheetOpensBySelf(prev, key) && !sheetOpenRef.current) openSheet();
  }, [screen, snapshot?.policy.requiresAcknowledgement, snapshot?.tracking, openSheet]);

  // The choice follows the running timer whenever its project or task changes.
  const runningProject = snapshot?.tracking ? snapshot.projectId : null;
  const runningTask = snapshot?.tracking ? snapshot.taskId : null;
  useEffect(() => {
    if (runningProject) setChoice({ projectId: runningProject, taskId: runningTask ?? null });
  }, [runningProject, runningTask]);

  if (!snapshot) {
    return (
      <div class="loading" role="status" aria-label="Loading">
        <Spinner size={28} />
        {actionError && <div class="error-box">{actionError}</div>}
      </div>
    );
  }

  const ctl: Controller = {
    snapshot,
    setSnapshot,
    busy: busyCount > 0,
    dark,
    actionError,
    projectError,
    captureError,
    projects,
    choice,
    act,
    command,
    openUrl,
    openSheet,
    toggleTheme,
    checkPermission,
    choose,
    reloadProjects,
  };

  const closeSheet = () => {
    sheetOpenRef.current = false;
    setSheet({ open: false, shownVersion: null, error: null });
  };

  const accept = () => {
    const version = sheet.shownVersion;
    setSheet((cur) => ({ ...cur, error: null }));
    void act(() => invoke<EngineSnapshot>("acknowledge_policy", { policyVersion: version }), {
      onResult: (s) => {
        setSnapshot(s);
        if (!s.policy.requiresAcknowledgement) closeSheet();
      },
      onError: (err) => {
        setSheet((cur) => ({ ...cur, error: err.message }));
        if (err.code === "POLICY_CHANGED") {
          invoke<EngineSnapshot>("get_state").then(
            (s) => {
              setSnapshot(s);
              setSheet((cur) => ({ ...cur, shownVersion: s.policy.version }));
            },
            () => undefined,
          );
        }
      },
    });
  };

  return (
    <>
      {screen === "main" ? <MainScreen ctl={ctl} /> : <SignInScreen ctl={ctl} />}
      {screen === "main" && sheet.open && (
        <PolicySheet ctl={ctl} sheet={sheet} onClose={closeSheet} onAccept={accept} />
      )}
      {snapshot.idle && <IdleDialog ctl={ctl} />}
    </>
  );
}
