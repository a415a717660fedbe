// An independent rule suite over the page: axe-core, with the WCAG 2.1 A and AA rules and axe's
// best practices, run inside the page in its current state. Findings listed in e2e/axe-allowed.json
// (each with its reason) are accepted; any other fails the test.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import type { Page } from "playwright-core";

const ruleTags = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "best-practice"];

interface Allowed {
  rule: string;
  target?: string;
  reason: string;
}

interface Finding {
  id: string;
  impact: string | null;
  help: string;
  nodes: Array<{ target: string[]; failureSummary?: string }>;
}

function allowed(): Allowed[] {
  const file = JSON.parse(readFileSync(join(process.cwd(), "e2e", "axe-allowed.json"), "utf8")) as { allowed?: Allowed[] };
  const list = file.allowed ?? [];
  for (const a of list)
    if (typeof a.reason !== "string" || a.reason.trim() === "") throw new Error(`axe-allowed.json: ${a.rule} has no reason`);
  return list;
}

let source: string | null = null;

/**
 * The rule findings in the page as it is now that the allow-list does not accept, one line each
 * ("state: rule (impact) at selector: what to fix"); empty when the page passes.
 */
export async function accessibilityFindings(page: Page, state: string): Promise<string[]> {
  source ??= readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
  // Put in through the browser's debugging channel, as the test controls are: the page's own
  // policy admits no other script.
  if (!(await page.evaluate(() => "axe" in window))) await page.evaluate(source);
  const findings = (await page.evaluate(async (tags) => {
    const axe = (window as unknown as { axe: { run(context: unknown, options: unknown): Promise<{ violations: unknown[] }> } }).axe;
    const result = await axe.run(document, { runOnly: { type: "tag", values: tags }, resultTypes: ["violations"] });
    return result.violations;
  }, ruleTags)) as Finding[];
  const accepted = allowed();
  const lines: string[] = [];
  for (const f of findings) {
    for (const node of f.nodes) {
      const target = node.target.join(" ");
      if (accepted.some((a) => a.rule === f.id && (a.target === undefined || a.target === target))) continue;
      lines.push(`${state}: ${f.id} (${f.impact ?? "?"}) at ${target}: ${f.help}. ${(node.failureSummary ?? "").replace(/\s+/g, " ")}`);
    }
  }
  return lines;
}
