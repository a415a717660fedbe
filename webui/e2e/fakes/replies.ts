// What the fake model services answer with: a table of realistic replies a test picks per
// request, and the clips they carry.

/** The clip object the page asks models for. */
export interface FakeClip {
  tempo: number;
  lengthBeats: number;
  tracks: {
    name: string;
    program: number;
    isDrums: boolean;
    notes: { pitch: number; start: number; duration: number; velocity: number }[];
  }[];
}

/** A two-bar idea in D minor: a chord pad and a walking bass. */
export const sampleClip: FakeClip = {
  tempo: 96,
  lengthBeats: 8,
  tracks: [
    {
      name: "Chords",
      program: 0,
      isDrums: false,
      notes: [
        { pitch: 62, start: 0, duration: 4, velocity: 80 },
        { pitch: 65, start: 0, duration: 4, velocity: 76 },
        { pitch: 69, start: 0, duration: 4, velocity: 76 },
        { pitch: 58, start: 4, duration: 4, velocity: 80 },
        { pitch: 62, start: 4, duration: 4, velocity: 76 },
        { pitch: 65, start: 4, duration: 4, velocity: 76 },
      ],
    },
    {
      name: "Bass",
      program: 32,
      isDrums: false,
      notes: [
        { pitch: 38, start: 0, duration: 1, velocity: 100 },
        { pitch: 40, start: 1, duration: 1, velocity: 92 },
        { pitch: 41, start: 2, duration: 1, velocity: 96 },
        { pitch: 43, start: 3, duration: 1, velocity: 92 },
        { pitch: 34, start: 4, duration: 1, velocity: 100 },
        { pitch: 36, start: 5, duration: 1, velocity: 92 },
        { pitch: 38, start: 6, duration: 1, velocity: 96 },
        { pitch: 41, start: 7, duration: 1, velocity: 92 },
      ],
    },
  ],
};

/** One answer to a generation request ("chat/completions", "messages", "generateContent"). */
export type GenerateReply =
  /** The clip as the whole answer: JSON text, or a tool call's input when the request offered a tool. */
  | { kind: "clip"; clip?: FakeClip }
  /** The clip inside a ```json fence. */
  | { kind: "fenced"; clip?: FakeClip }
  /** Prose before and after a fenced clip, the way chat models like to answer. */
  | { kind: "chatty"; clip?: FakeClip }
  /** The clip's JSON cut off in the middle of a note, ended by the token limit. */
  | { kind: "truncated"; clip?: FakeClip }
  /** Any assistant text. */
  | { kind: "text"; text: string; cutOff?: boolean }
  | { kind: "unauthorized" }
  | { kind: "rateLimited"; retryAfterSeconds: number }
  | { kind: "serverError" }
  | { kind: "modelNotFound" }
  /** The server rejects the structured-output field of the request (response_format, tools, responseSchema). */
  | { kind: "structuredOutputUnsupported" }
  /** Answers nothing until the client gives up and closes the connection. */
  | { kind: "hang" }
  /** Waits, then answers with then (unless the client closed first). */
  | { kind: "slow"; delayMs: number; then: GenerateReply };

/** One answer to a model list request. */
export type ModelsReply =
  | { kind: "models"; ids?: string[] }
  | { kind: "unauthorized" }
  | { kind: "rateLimited"; retryAfterSeconds: number }
  | { kind: "serverError" }
  | { kind: "hang" }
  | { kind: "slow"; delayMs: number; then: ModelsReply };

export const defaultModelIds = {
  openai: ["gpt-4o-mini", "gpt-4.1", "llama3.1:8b"],
  anthropic: ["claude-sonnet-4-5", "claude-haiku-4-5"],
  gemini: ["gemini-2.5-flash", "gemini-2.5-pro"],
} as const;

/** The clip's text the way each reply kind presents it. */
export function clipText(reply: { kind: "clip" | "fenced" | "chatty" | "truncated"; clip?: FakeClip }): string {
  const json = JSON.stringify(reply.clip ?? sampleClip, null, 2);
  switch (reply.kind) {
    case "clip":
      return json;
    case "fenced":
      return "```json\n" + json + "\n```";
    case "chatty":
      return (
        "Here's a melancholic progression in D minor with a walking bass line. I kept the chords " +
        "sustained so the bass can move underneath.\n\n```json\n" +
        json +
        "\n```\n\nLet me know if you'd like a busier rhythm or a different key!"
      );
    case "truncated": {
      // Cut inside the last note, just after its start, as a reply stopped by the token limit is.
      const at = json.lastIndexOf('"pitch"');
      const cut = json.indexOf(",", json.indexOf('"start"', at));
      return json.slice(0, cut > 0 ? cut + 1 : Math.floor(json.length * 0.8));
    }
  }
}
