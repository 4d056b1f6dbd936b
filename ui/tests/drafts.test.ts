import { describe, expect, it } from "vitest";
import { installDrafts, keepDraft, takeRestored } from "../src/drafts";

describe("drafts", () => {
  it("hands back only text drafts, each once, and keeps them until replaced", () => {
    const win: Record<string, unknown> = { __vantoreRestoredDrafts: { note: "Fixing the invoice export", n: 5, email: "" } };
    installDrafts(win);
    const collect = win.__vantoreDrafts as () => Record<string, string>;
    expect(takeRestored("note")).toBe("Fixing the invoice export");
    expect(takeRestored("note")).toBeUndefined();
    expect(takeRestored("n")).toBeUndefined();
    expect(collect()).toEqual({ note: "Fixing the invoice export" });

    keepDraft("email", "ada@example.com");
    keepDraft("note", null);
    expect(collect()).toEqual({ email: "ada@example.com" });
    keepDraft("email", "");
    expect(collect()).toEqual({});
  });

  it("ignores handed-over values that are not objects", () => {
    for (const given of [null, "note", 42, undefined]) {
      const win: Record<string, unknown> = { __vantoreRestoredDrafts: given };
      installDrafts(win);
      expect((win.__vantoreDrafts as () => Record<string, string>)()).toEqual({});
    }
  });
});
