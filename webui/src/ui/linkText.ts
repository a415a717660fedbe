// Links found in plain text (the third-party notices), so they can be shown as buttons that open
// through the native side while the rest stays text. No DOM here.

/** A link in a run of text: https and local addresses, without trailing punctuation. */
const linkPattern = /\b(?:https:\/\/|http:\/\/(?:localhost|127\.0\.0\.1)[:/])[^\s<>"'()]+/g;

export type TextPart = { kind: "text"; text: string } | { kind: "link"; url: string };

/** Text cut into plain runs and links, in order, for showing without ever parsing it as HTML. */
export function linkParts(text: string): TextPart[] {
  const parts: TextPart[] = [];
  let at = 0;
  for (const m of text.matchAll(linkPattern)) {
    const url = m[0].replace(/[.,;:!?]+$/, "");
    const start = m.index;
    if (start > at) parts.push({ kind: "text", text: text.slice(at, start) });
    parts.push({ kind: "link", url });
    at = start + url.length;
  }
  if (at < text.length) parts.push({ kind: "text", text: text.slice(at) });
  return parts;
}

/** The version named on the notices' first line ("Quarvel 1.1.0: third-party notices"). */
export function versionFromNotices(text: string): string | null {
  return /^Quarvel (\d+\.\d+\.\d+[^\s:]*)/.exec(text)?.[1] ?? null;
}
