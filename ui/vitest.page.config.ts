import { defineConfig } from "vitest/config";

// Browser tests against the built page: one file at a time, since each drives Chromium.
export default defineConfig({
  test: {
    include: ["e2e/**/*.test.ts"],
    environment: "node",
    fileParallelism: false,
    testTimeout: 30_000,
    hookTimeout: 60_000,
  },
});
