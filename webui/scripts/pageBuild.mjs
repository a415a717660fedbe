// Builds the page into one self-contained HTML document: the bundled script inlined, allowed by
// its hash in the document's policy. Used by the build step and by the development server.
import { build } from "esbuild";
import { createHash } from "node:crypto";
import { readFile } from "node:fs/promises";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

export const root = join(dirname(fileURLToPath(import.meta.url)), "..");

/** Nothing but the page's one script runs, nothing loads from anywhere, and no form or base can
    point elsewhere. Styles stay inline: the views set element styles. */
export function pagePolicy(scriptHashes) {
  return [
    "default-src 'none'",
    `script-src ${scriptHashes.map((h) => `'sha256-${h}'`).join(" ")}`,
    "style-src 'unsafe-inline'",
    "img-src data: blob:",
    "media-src data: blob:",
    "font-src data:",
    "connect-src 'none'",
    "worker-src blob:",
    "base-uri 'none'",
    "form-action 'none'",
  ].join("; ");
}

export function scriptHash(script) {
  return createHash("sha256").update(script, "utf8").digest("base64");
}

/** { html, policy, script }; debug: unminified with an inline source map. */
export async function buildPage({ debug = false } = {}) {
  // The note tracker's worker is bundled first and handed to the page as a string: the page
  // starts it from a blob URL, so the document stays one file with one script.
  const worker = await build({
    entryPoints: [join(root, "src", "audio", "trackerWorker.ts")],
    bundle: true,
    format: "iife",
    target: "es2020",
    minify: !debug,
    write: false,
    legalComments: "none",
    logLevel: "warning",
  });
  const bundle = await build({
    entryPoints: [join(root, "src", "main.tsx")],
    define: { __QUARVEL_TRACKER_WORKER__: JSON.stringify(worker.outputFiles[0].text) },
    bundle: true,
    format: "iife",
    target: "es2020",
    jsx: "automatic",
    jsxImportSource: "preact",
    minify: !debug,
    sourcemap: debug ? "inline" : false,
    sourcesContent: debug,
    write: false,
    legalComments: "none",
    logLevel: "warning",
  });
  // A "</script" inside the code would end the inline element early.
  const script = bundle.outputFiles[0].text.replace(/<\/script/gi, "<\\/script");
  const policy = pagePolicy([scriptHash(script)]);
  const template = await readFile(join(root, "index.html"), "utf8");
  for (const placeholder of ["/*QUARVEL_SCRIPT*/", "/*QUARVEL_POLICY*/"]) {
    if (!template.includes(placeholder)) throw new Error(`index.html has no ${placeholder} placeholder`);
  }
  const html = template.replace("/*QUARVEL_POLICY*/", () => policy).replace("/*QUARVEL_SCRIPT*/", () => script);
  return { html, policy, script };
}
