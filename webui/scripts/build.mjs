// Bundles the page's TypeScript and inlines it into index.html, giving one self-contained
// document (dist/index.html unless a path is given). The C++ build packs that document into the
// plug-in. The document's script is allowed by its hash alone; the same policy is written beside
// the document (<name>.policy.txt) for the native side to send as a header.
//   node scripts/build.mjs [out.html] [--debug]    --debug: unminified, with an inline source map
import { build } from "esbuild";
import { createHash } from "node:crypto";
import { mkdir, readFile, writeFile } from "node:fs/promises";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const args = process.argv.slice(2);
const debug = args.includes("--debug");
const outFile = args.find((a) => !a.startsWith("--")) ?? join(root, "dist", "index.html");

const bundle = await build({
  entryPoints: [join(root, "src", "main.tsx")],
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
const hash = createHash("sha256").update(script, "utf8").digest("base64");

// Nothing but this one script runs, nothing loads from anywhere, and no form or base can point
// elsewhere. Styles stay inline: the views set element styles.
export const policy = [
  "default-src 'none'",
  `script-src 'sha256-${hash}'`,
  "style-src 'unsafe-inline'",
  "img-src data: blob:",
  "media-src data: blob:",
  "font-src data:",
  "connect-src 'none'",
  "worker-src blob:",
  "base-uri 'none'",
  "form-action 'none'",
].join("; ");

const template = await readFile(join(root, "index.html"), "utf8");
for (const placeholder of ["/*QUARVEL_SCRIPT*/", "/*QUARVEL_POLICY*/"]) {
  if (!template.includes(placeholder)) throw new Error(`index.html has no ${placeholder} placeholder`);
}
const html = template.replace("/*QUARVEL_POLICY*/", () => policy).replace("/*QUARVEL_SCRIPT*/", () => script);

await mkdir(dirname(outFile), { recursive: true });
await writeFile(outFile, html);

// The end-to-end tests' own controls, put into the running page by the tests alone.
await build({
  entryPoints: [join(root, "e2e", "testpage", "testControls.ts")],
  bundle: true,
  format: "iife",
  target: "es2020",
  minify: true,
  outfile: join(dirname(outFile), "test-controls.js"),
  logLevel: "warning",
});
await writeFile(outFile.replace(/\.html$/, "") + ".policy.txt", policy);
console.log(`webui: wrote ${outFile} (${html.length} characters${debug ? ", debug" : ""})`);
