import { defineConfig, type Plugin } from "vite";

/**
 * What the page may load; the shell sends the same policy with the page (src/shell/page_files.h).
 * No connections: commands and events go through the web view's message bridge, not fetches.
 */
export const CONTENT_SECURITY_POLICY =
  "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; connect-src 'none'";

// The built page carries the policy itself too, so it holds wherever the files are served.
// The development server is left without it: its live reload needs a web socket.
function contentSecurityPolicy(): Plugin {
  return {
    name: "vantore-csp",
    apply: "build",
    transformIndexHtml() {
      return [
        {
          tag: "meta",
          attrs: { "http-equiv": "Content-Security-Policy", content: CONTENT_SECURITY_POLICY },
          injectTo: "head-prepend",
        },
      ];
    },
  };
}

export default defineConfig({
  plugins: [contentSecurityPolicy()],
  esbuild: { jsx: "automatic", jsxImportSource: "preact" },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: "es2020",
  },
  server: { host: "127.0.0.1", port: 5173 },
  preview: { host: "127.0.0.1", port: 4173 },
});
