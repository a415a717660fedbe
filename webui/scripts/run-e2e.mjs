// Runs the browser tests: each e2e/**/*.e2e.ts is bundled with esbuild into a temporary folder
// and handed to node's test runner, one file at a time (each starts its own host and browser).
// Needs QUARVEL_PAGE_HOST (the page test host) and QUARVEL_PAGE (the built page); ctest's
// "webui_browser.<file>" tests set both. Extra arguments pick test files (see picks below).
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
const all = readdirSync(join(root, folder), { recursive: true })
  .map(String)
  .filter((f) => f.endsWith(bench ? ".bench.ts" : ".e2e.ts") && !f.includes("node_modules"));
// A file's exact path picks that file alone (ctest runs each file as a test of its own);
// any other argument picks the files whose path contains it.
const picks = (f) => filters.length === 0 || filters.some((x) => (all.includes(x) ? f === x : f.includes(x)));
const tests = all.filter(picks).sort();
if (tests.length === 0) {
  console.error(`run-e2e: no ${bench ? "benchmarks" : "browser tests"} found`);
  process.exit(1);
}

// Inside node_modules, so the bundles find the browser driver the way the sources do.
const out = mkdtempSync(join(root, "node_modules", ".quarvel-e2e-"));
let failed = false;
const failures = [];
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
      stdio: ["ignore", "pipe", "inherit"],
      timeout: 300_000,
      maxBuffer: 64 * 1024 * 1024,
    });
    const output = run.stdout?.toString("utf8") ?? "";
    process.stdout.write(output);
    failures.push(...failedBlocks(test, output));
    if (run.status !== 0) {
      console.error(`run-e2e: ${test} failed${run.error ? ` (${run.error.message})` : ""}`);
      failed = true;
    }
  }
} finally {
  rmSync(out, { recursive: true, force: true });
}
// A long run's log is often seen only by its head and tail: the failures are said again last.
if (failures.length > 0) console.log(`\nrun-e2e: what failed\n${failures.join("\n")}`);
process.exitCode = failed ? 1 : 0;

/** Each failed test's TAP block (its name and error), the suites that only hold them left out. */
function failedBlocks(test, output) {
  const blocks = [];
  const lines = output.split("\n");
  for (let i = 0; i < lines.length; ++i) {
    const line = lines[i];
    if (!/^\s*not ok /.test(line)) continue;
    const indent = line.length - line.trimStart().length;
    const block = [`${test}: ${line.trim()}`];
    for (let j = i + 1; j < lines.length && j < i + 40; ++j) {
      const next = lines[j];
      if (next.trim() !== "" && next.length - next.trimStart().length <= indent) break;
      block.push(next);
    }
    if (!block.some((l) => l.includes("failureType: 'subtestsFailed'"))) blocks.push(block.join("\n"));
  }
  return blocks;
}
