// Runs one of the page's benchmarks under node: the .ts file is bundled with esbuild into a
// temporary folder and run there.
//   node scripts/run-bench.mjs bench/<name>.bench.ts
import { build } from "esbuild";
import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

const entry = process.argv[2];
if (entry === undefined) {
  console.error("usage: node scripts/run-bench.mjs bench/<name>.bench.ts");
  process.exit(2);
}
const out = mkdtempSync(join(tmpdir(), "quarvel-webui-bench-"));
try {
  const outfile = join(out, "bench.mjs");
  await build({
    entryPoints: [resolve(entry)],
    bundle: true,
    platform: "node",
    format: "esm",
    target: "node20",
    outfile,
    logLevel: "warning",
  });
  const run = spawnSync(process.execPath, [outfile], { stdio: "inherit" });
  process.exitCode = run.status ?? 1;
} finally {
  rmSync(out, { recursive: true, force: true });
}
