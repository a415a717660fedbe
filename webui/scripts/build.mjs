// Builds the page into one self-contained HTML document (dist/index.html unless a path is
// given), which the C++ build packs into the plug-in. The document's policy is also written beside
// it (<name>.policy.txt) for the native side to send as a header, and the end-to-end tests' own
// controls (test-controls.js) and stream probe (stream-probe.js), which only those tests put into the page.
//   node scripts/build.mjs [out.html] [--debug]    --debug: unminified, with an inline source map
import { build } from "esbuild";
import { mkdir, writeFile } from "node:fs/promises";
import { dirname, join } from "node:path";
import { buildPage, root } from "./pageBuild.mjs";

const args = process.argv.slice(2);
const debug = args.includes("--debug");
const outFile = args.find((a) => a !== "" && !a.startsWith("--")) ?? join(root, "dist", "index.html");

const { html, policy } = await buildPage({ debug });
await mkdir(dirname(outFile), { recursive: true });
await writeFile(outFile, html);
await writeFile(outFile.replace(/\.html$/, "") + ".policy.txt", policy);

await build({
  entryPoints: [join(root, "e2e", "testpage", "testControls.ts")],
  bundle: true,
  format: "iife",
  target: "es2020",
  minify: true,
  outfile: join(dirname(outFile), "test-controls.js"),
  logLevel: "warning",
});
await build({
  entryPoints: [join(root, "e2e", "testpage", "streamProbe.ts")],
  bundle: true,
  format: "iife",
  target: "es2020",
  minify: true,
  outfile: join(dirname(outFile), "stream-probe.js"),
  logLevel: "warning",
});
console.log(`webui: wrote ${outFile} (${html.length} characters${debug ? ", debug" : ""})`);
