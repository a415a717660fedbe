// Runs the browser tests: each e2e/**/*.e2e.ts is bundled with esbuild into a temporary folder
// and handed to node's test runner, one file at a time (each starts its own host and browser).
// Needs QUARVEL_PAGE_HOST (the page test host) and QUARVEL_PAGE (the built page); ctest's
// "webui_browser" sets both. Extra arguments pick test files whose path contains them.
// With --bench it runs the page benchmarks instead (bench/**/*.bench.ts), as plain programs.
import { build } from "esbuild";
import { spawnSync } from "node:child_process";
import { mkdtempSync, readdirSync, rmSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const bench = process.argv.includes("--bench");
const folder = bench ? "bench" : "e2e";
const filters = process.argv.slice(2).filter((a) => a !== "--bench");
const tests = readdirSync(join(root, folder), { recursive: true })
  .map(String)
  .filter((f) => f.endsWith(bench ? ".bench.ts" : ".e2e.ts") && !f.includes("node_modules"))
  .filter((f) => filters.length === 0 || filters.some((x) => f.includes(x)))
  .sort();
if (tests.length === 0) {
  console.error(`run-e2e: no ${bench ? "benchmarks" : "browser tests"} found`);
  process.exit(1);
}

// Inside node_modules, so the bundles find the browser driver the way the sources do.
const out = mkdtempSync(join(root, "node_modules", ".quarvel-e2e-"));
let failed = false;
try {
  await build({
    entryPoints: tests.map((f) => join(root, folder, f)),
    bundle: true,
    platform: "node",
    format: "esm",
    target: "node20",
    outdir: out,
    outbase: join(root, folder),
    jsx: "automatic",
    jsxImportSource: "preact",
    outExtension: { ".js": ".mjs" },
    // The browser driver stays a package of its own: it finds its files relative to itself.
    external: ["playwright-core"],
    logLevel: "warning",
  });
  for (const test of tests) {
    const file = join(out, test.replace(/\.ts$/, ".mjs"));
    // Each file gets a hard limit too, so a stuck browser cannot hold the run.
    const args = bench ? [file] : ["--test", "--test-timeout=120000", file];
    const run = spawnSync(process.execPath, args, {
      stdio: "inherit",
      timeout: 300_000,
    });
    if (run.status !== 0) {
      console.error(`run-e2e: ${test} failed${run.error ? ` (${run.error.message})` : ""}`);
      failed = true;
    }
  }
} finally {
  rmSync(out, { recursive: true, force: true });
}
process.exitCode = failed ? 1 : 0;
