// Small number helpers shared by the music modules.

// Math.min(...list) stops working past about a hundred thousand values; a loop does not.
export function minOf(values: readonly number[], empty = 0): number {
  let m = Infinity;
  for (const v of values) if (v < m) m = v;
  return values.length === 0 ? empty : m;
}

export function maxOf(values: readonly number[], empty = 0): number {
  let m = -Infinity;
  for (const v of values) if (v > m) m = v;
  return values.length === 0 ? empty : m;
}

export function clamp(value: number, low: number, high: number): number {
  return Math.min(high, Math.max(low, value));
}
