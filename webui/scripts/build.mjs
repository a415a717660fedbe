// Bundles the page's TypeScript and inlines it into index.html, giving one self-contained
// document: dist/index.html. The C++ build packs that document into the plug-in.
import { build } from "esbuild";
import { mkdir, readFile, writeFile } from "node:fs/promises";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const outFile = process.argv[2] ?? join(root, "dist", "index.html");

const bundle = await build({
  entryPoints: [join(root, "src", "main.ts")],
  bundle: true,
  format: "iife",
  target: "es2020",
  jsx: "automatic",
  jsxImportSource: "preact",
  minify: true,
  write: false,
  legalComments: "none",
  logLevel: "warning",
});

// A "</script" inside the code would end the inline element early.
const script = bundle.outputFiles[0].text.replace(/<\/script/gi, "<\\/script");
const template = await readFile(join(root, "index.html"), "utf8");
const placeholder = "/*QUARVEL_SCRIPT*/";
if (!template.includes(placeholder)) throw new Error("index.html has no script placeholder");
const html = template.replace(placeholder, () => script);

await mkdir(dirname(outFile), { recursive: true });
await writeFile(outFile, html);
console.log(`webui: wrote ${outFile} (${html.length} characters)`);
