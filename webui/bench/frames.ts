// What the page benchmarks share: percentiles, and the intervals between the page's frames.
import type { Page } from "playwright-core";

export function percentile(sorted: number[], p: number): number {
  return sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))] ?? NaN;
}

/** The intervals between animation frames over `ms`, measured in the page. */
export function frameIntervals(page: Page, ms = 5000): Promise<number[]> {
  return page.evaluate(
    (span) =>
      new Promise<number[]>((resolve) => {
        const out: number[] = [];
        let last = performance.now();
        const end = last + span;
        const step = (now: number) => {
          out.push(now - last);
          last = now;
          if (now < end) requestAnimationFrame(step);
          else resolve(out);
        };
        requestAnimationFrame(step);
      }),
    ms,
  );
}

/** Frame count, mean, median, p95, max and frames that missed a 60 Hz frame (the first interval left out). */
export function describeFrames(intervals: number[]): string {
  const sorted = intervals.slice(1).sort((a, b) => a - b);
  const mean = sorted.reduce((a, b) => a + b, 0) / sorted.length;
  const long = sorted.filter((d) => d > 1000 / 60 + 4).length;
  return (
    `${sorted.length} frames, mean ${mean.toFixed(2)} ms, median ${percentile(sorted, 0.5).toFixed(2)} ms, ` +
    `p95 ${percentile(sorted, 0.95).toFixed(2)} ms, max ${(sorted[sorted.length - 1] ?? NaN).toFixed(2)} ms, ${long} frames over 20.7 ms`
  );
}
