import {
  AppWindow,
  Camera,
  Clock,
  ExternalLink,
  Gauge,
  Globe,
  Hourglass,
  Keyboard,
  Shield,
  ShieldCheck,
  Type,
  X,
} from "lucide-preact";
import type { Controller, SheetState } from "./app";
import {
  dashboardUrl,
  idleView,
  policyIntro,
  policyRows,
  POLICY_UPDATED_WHILE_OPEN,
  SHEET_SECTIONS,
} from "./model";
import { label, Modal, Spinner } from "./widgets";

const ROW_ICONS = {
  tracking: Clock,
  screenshots: Camera,
  activity: Keyboard,
  apps: AppWindow,
  titles: Type,
  idle: Hourglass,
  sites: Globe,
  limits: Gauge,
} as const;

export function PolicySheet({
  ctl,
  sheet,
  onClose,
  onAccept,
}: {
  ctl: Controller;
  sheet: SheetState;
  onClose: () => void;
  onAccept: () => void;
}) {
  const s = ctl.snapshot;
  const needsAck = s.policy.requiresAcknowledgement;
  const intro = policyIntro(s);
  const rows = policyRows(s.policy.policy);
  const dashboard = dashboardUrl(s.apiBase);
  return (
    <Modal labelledBy="sheet-title" class="sheet" onEscape={needsAck ? undefined : onClose}>
      <div class="sheet-header">
        <Shield size={20} aria-hidden="true" class="accent" />
        <h2 id="sheet-title" tabIndex={-1} data-initial-focus>
          What Vantore records
        </h2>
        {!needsAck && (
          <button type="button" class="icon-btn" aria-label="Close" title="Close" onClick={onClose}>
            <X size={18} aria-hidden="true" />
          </button>
        )}
      </div>
      <div class="sheet-body">
        {intro && <div class="info-box">{intro}</div>}
        {s.policy.version !== sheet.shownVersion && <div class="warn-box">{POLICY_UPDATED_WHILE_OPEN}</div>}
        <ul class="policy-rows">
          {rows.map((r) => {
            const Icon = ROW_ICONS[r.id as keyof typeof ROW_ICONS] ?? Shield;
            return (
              <li key={r.id} data-row={r.id}>
                <Icon size={18} aria-hidden="true" class="accent" />
                <div>
                  <p class="row-title">{r.title}</p>
                  <p class="row-detail">{r.detail}</p>
                </div>
              </li>
            );
          })}
        </ul>
        <div class="sheet-sections">
          {SHEET_SECTIONS.map((sec) => (
            <div key={sec.caption}>
              <p class="caption">{sec.caption}</p>
              <p class="small">{sec.text}</p>
            </div>
          ))}
          {dashboard && (
            <button type="button" class="link" onClick={() => ctl.openUrl(dashboard)}>
              <ExternalLink size={14} aria-hidden="true" />
              Open My Tracking in the dashboard
            </button>
          )}
        </div>
        {sheet.error && (
          <div class="error-box" role="alert">
            {sheet.error}
          </div>
        )}
      </div>
      <div class="sheet-footer">
        {needsAck ? (
          <>
            <button
              type="button"
              class="btn btn-primary btn-block"
              disabled={ctl.busy || !sheet.shownVersion}
              onClick={onAccept}
            >
              {ctl.busy ? <Spinner /> : <ShieldCheck size={16} aria-hidden="true" />}
              {label(" I understand — accept")}
            </button>
            <p class="small muted center">
              {s.tracking
                ? "Your current session continues under the previous rules."
                : "You can start the timer after you accept."}
            </p>
            <button type="button" class="link center" onClick={onClose}>
              Not now
            </button>
          </>
        ) : (
          <button type="button" class="btn btn-block" onClick={onClose}>
            Close
          </button>
        )}
      </div>
    </Modal>
  );
}

export function IdleDialog({ ctl }: { ctl: Controller }) {
  const v = idleView(ctl.snapshot);
  if (!v) return null;
  return (
    <Modal labelledBy="idle-title" class="idle">
      <h2 id="idle-title" tabIndex={-1} data-initial-focus>
        {v.title}
      </h2>
      <p>{v.text}</p>
      <div class="idle-actions">
        <button
          type="button"
          class="btn"
          disabled={ctl.busy}
          onClick={() => void ctl.command("resolve_idle", { keep: false })}
        >
          Discard idle time
        </button>
        <button
          type="button"
          class="btn btn-primary"
          disabled={ctl.busy}
          onClick={() => void ctl.command("resolve_idle", { keep: true })}
        >
          {ctl.busy ? <Spinner /> : <Clock size={16} aria-hidden="true" />}
          {label(" Keep idle time")}
        </button>
      </div>
      <p class="small muted">{v.note}</p>
      {ctl.actionError && (
        <div class="error-box" role="alert">
          {ctl.actionError}
        </div>
      )}
    </Modal>
  );
}
