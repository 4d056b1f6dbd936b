import type { ComponentChildren } from "preact";
import { useEffect, useRef } from "preact/hooks";
import { CircleAlert, Info, LoaderCircle, TriangleAlert, X } from "lucide-preact";
import type { Banner as BannerModel, BannerAction } from "./model";

export function Spinner({ size = 16 }: { size?: number }) {
  return <LoaderCircle class="spin" size={size} aria-hidden="true" />;
}

/** Splits a text that starts with a space (it follows an icon) from the icon's gap. */
export function label(text: string): string {
  return text.replace(/^ /, "");
}

const TONE_ICON = { info: Info, warn: TriangleAlert, error: CircleAlert } as const;

export function BannerView({
  banner,
  busy,
  onAction,
}: {
  banner: BannerModel;
  busy: boolean;
  onAction: (a: BannerAction) => void;
}) {
  const Icon = TONE_ICON[banner.tone];
  return (
    <section
      class={`banner banner-${banner.tone}`}
      role={banner.tone === "error" ? "alert" : "status"}
      data-banner={banner.id}
    >
      <Icon class="banner-icon" size={18} aria-hidden="true" />
      <div class="banner-content">
        <p class="banner-title">{banner.title}</p>
        {banner.body.map((line, i) => (
          <p class="banner-body" key={i}>
            {line}
          </p>
        ))}
        {banner.actions.length > 0 && (
          <div class="banner-actions">
            {banner.actions.map((b) => (
              <button
                type="button"
                class="btn btn-small"
                key={b.label}
                disabled={b.disabled || (busy && b.action.kind !== "open-url" && b.action.kind !== "open-sheet")}
                onClick={() => onAction(b.action)}
              >
                {b.label}
              </button>
            ))}
          </div>
        )}
      </div>
      {banner.dismiss && (
        <button
          type="button"
          class="icon-btn banner-dismiss"
          aria-label="Dismiss"
          title="Dismiss"
          disabled={busy}
          onClick={() => onAction(banner.dismiss!)}
        >
          <X size={16} aria-hidden="true" />
        </button>
      )}
    </section>
  );
}

/**
 * A modal dialog in the browser's top layer: the page behind it is inert and focus stays
 * inside. Escape closes it only when `onEscape` is given.
 */
export function Modal({
  labelledBy,
  class: className,
  onEscape,
  children,
}: {
  labelledBy: string;
  class?: string;
  onEscape?: () => void;
  children: ComponentChildren;
}) {
  const ref = useRef<HTMLDialogElement>(null);
  const escapeRef = useRef(onEscape);
  escapeRef.current = onEscape;
  useEffect(() => {
    const d = ref.current;
    if (!d) return;
    if (!d.open) d.showModal();
    // Start on the dialog's heading rather than on its first button, so that reading
    // begins at the top and no answer is preselected.
    d.querySelector<HTMLElement>("[data-initial-focus]")?.focus();
    const onCancel = (e: Event) => {
      e.preventDefault();
      escapeRef.current?.();
    };
    d.addEventListener("cancel", onCancel);
    return () => {
      d.removeEventListener("cancel", onCancel);
      if (d.open) d.close();
    };
  }, []);
  return (
    <dialog ref={ref} class={className} aria-labelledby={labelledBy} aria-modal="true">
      {children}
    </dialog>
  );
}
