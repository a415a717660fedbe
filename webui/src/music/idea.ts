// Reads what a musician's idea already says (key and mode, tempo, meter, bars, instruments and
// style words) so the page can show it beside the form before anything is sent, and so a request
// never states one thing while the idea says another.

import { programByName, programName } from "./generalMidi";
import type { PartRequest } from "./prompt";
import { keyNames, pitchClassOf, scaleById, type ScaleId, type TimeSignature } from "./theory";

export interface IdeaPart {
  /** The words that named it: "walking bass", "keys". */
  words: string;
  part: PartRequest;
}

export interface IdeaReading {
  key: { tonic: string; scale: ScaleId } | null;
  tempo: number | null;
  timeSig: TimeSignature | null;
  bars: number | null;
  parts: IdeaPart[];
  style: string[];
}

const numberWords: Readonly<Record<string, number>> = {
  one: 1,
  two: 2,
  three: 3,
  four: 4,
  five: 5,
  six: 6,
  seven: 7,
  eight: 8,
  nine: 9,
  ten: 10,
  eleven: 11,
  twelve: 12,
  thirteen: 13,
  fourteen: 14,
  fifteen: 15,
  sixteen: 16,
  twenty: 20,
  "twenty-four": 24,
  "thirty-two": 32,
  "thirty two": 32,
  "twenty four": 24,
  a: 1,
  single: 1,
};

const modeWords: ReadonlyArray<[RegExp, ScaleId]> = [
  [/^(harmonic minor)$/, "harmonicMinor"],
  [/^(melodic minor)$/, "melodicMinor"],
  [/^(major pentatonic)$/, "majorPentatonic"],
  [/^(minor pentatonic)$/, "minorPentatonic"],
  [/^(major|maj|ionian)$/, "major"],
  [/^(minor|min|m|aeolian)$/, "minor"],
  [/^dorian$/, "dorian"],
  [/^phrygian$/, "phrygian"],
  [/^lydian$/, "lydian"],
  [/^mixolydian$/, "mixolydian"],
  [/^locrian$/, "locrian"],
  [/^blues$/, "blues"],
];

function modeOf(text: string): ScaleId | null {
  const t = text.trim().toLowerCase().replace(/\s+/g, " ");
  for (const [re, id] of modeWords) if (re.test(t)) return id;
  return null;
}

/** The tonic in the spelling the key list offers: "A#" → "Bb", "Gb" → "F#". */
function tonicName(letter: string, accidental: string): string | null {
  const pc = pitchClassOf(letter.toUpperCase() + accidental.replace("♯", "#").replace("♭", "b"));
  return pc === null ? null : (keyNames[pc] ?? null);
}

const modePattern =
  "harmonic minor|melodic minor|major pentatonic|minor pentatonic|major|minor|maj|min|ionian|aeolian|dorian|phrygian|lydian|mixolydian|locrian|blues";

function readKey(text: string): IdeaReading["key"] {
  // "E minor", "Bb major", "f# dorian", "C# min": a letter with a mode word after it.
  const spelled = new RegExp(`(^|[^A-Za-z0-9#])([A-Ga-g])([#♯b♭]?)[\\s-]*(${modePattern})(?![A-Za-z0-9])`, "gi");
  for (let m = spelled.exec(text); m !== null; m = spelled.exec(text)) {
    const letter = m[2] ?? "";
    const accidental = m[3] ?? "";
    // "a minor" is a key only after "in" or "key of": otherwise it is the article ("a major hit").
    const before = text.slice(0, m.index + (m[1] ?? "").length);
    if (letter === "a" && accidental === "" && !/\b(?:in|key of)\s*$/i.test(before)) continue;
    const tonic = tonicName(letter, accidental);
    const scale = modeOf(m[4] ?? "");
    if (tonic !== null && scale !== null) return { tonic, scale };
  }
  // "Em", "Bbm", "F#m": chord-style minor keys; "Em7" is a chord, not a key.
  const chordStyle = /(?:^|[^A-Za-z0-9#])([A-G])([#♯b♭]?)m(?![A-Za-z0-9#])/.exec(text);
  if (chordStyle !== null) {
    const tonic = tonicName(chordStyle[1] ?? "", chordStyle[2] ?? "");
    if (tonic !== null) return { tonic, scale: "minor" };
  }
  // "in F#", "key of G": a capital letter where a key is expected means its major.
  const bare = /\b(?:in|key of)\s+([A-G])([#♯b♭]?)(?![A-Za-z0-9#])/.exec(text);
  if (bare !== null) {
    const tonic = tonicName(bare[1] ?? "", bare[2] ?? "");
    if (tonic !== null) return { tonic, scale: "major" };
  }
  return null;
}

function readTempo(text: string): number | null {
  const patterns = [
    /(\d{2,3}(?:\.\d+)?)\s*(?:bpm|beats per minute)\b/i,
    /\b(?:tempo|bpm)\s*(?:of\s*|=|:)?\s*(\d{2,3}(?:\.\d+)?)\b/i,
    /\bat\s+(\d{2,3})(?!\s*(?:bars?|measures?|%|\/|hz|k\b))\b/i,
    /[♩=]\s*(\d{2,3})\b/,
  ];
  for (const re of patterns) {
    const m = re.exec(text);
    const v = m === null ? NaN : Number(m[1]);
    if (Number.isFinite(v) && v >= 20 && v <= 400) return v;
  }
  return null;
}

function readTimeSig(text: string): TimeSignature | null {
  // "1/16 hats" and "1/8 notes" are note values, not meters.
  const m = /\b(\d{1,2})\s*\/\s*(2|4|8|16)\b(?!\s*(?:notes?|hats?|triplets?))/i.exec(text);
  if (m !== null) {
    const n = Number(m[1]);
    if (n >= 2 && n <= 32) return [n, Number(m[2])];
  }
  if (/\bwaltz\b/i.test(text)) return [3, 4];
  return null;
}

function readBars(text: string): number | null {
  const words = Object.keys(numberWords)
    .filter((w) => w !== "a" && w !== "single")
    .join("|");
  const m = new RegExp(`\\b(\\d{1,2}|${words}|a|single)[\\s-]*(?:bars?|measures?)\\b`, "i").exec(text);
  if (m === null) return null;
  const said = (m[1] ?? "").toLowerCase();
  const n = /^\d+$/.test(said) ? Number(said) : (numberWords[said] ?? NaN);
  return Number.isInteger(n) && n >= 1 && n <= 64 ? n : null;
}

// Words for the usual parts, longest first so "walking bass" wins over "bass".
const roleWords: ReadonlyArray<[RegExp, PartRequest]> = [
  [/\b(?:drums?|drum kit|beat|percussion|808 drums|808s|breakbeat|kit)\b/i, { role: "drums" }],
  [/\b(?:walking bass|bass ?line|sub bass|808 bass|bass)\b/i, { role: "bass" }],
  [/\b(?:chords?|chord progression|progression|comping|harmony)\b/i, { role: "chords" }],
  [/\b(?:melody|lead line|lead|top ?line|hook|riff)\b/i, { role: "melody" }],
];

// Instruments named in everyday words; each becomes a part with its General MIDI program.
const instrumentWords = [
  "electric piano",
  "rhodes",
  "wurlitzer",
  "keys",
  "piano",
  "organ",
  "clav",
  "nylon guitar",
  "acoustic guitar",
  "electric guitar",
  "jazz guitar",
  "guitar",
  "strings",
  "string ensemble",
  "violin",
  "viola",
  "cello",
  "harp",
  "choir",
  "brass",
  "trumpet",
  "trombone",
  "horns",
  "sax",
  "saxophone",
  "flute",
  "clarinet",
  "oboe",
  "pad",
  "synth lead",
  "bells",
  "vibraphone",
  "vibes",
  "marimba",
  "glockenspiel",
  "music box",
  "celesta",
];

const styleWords = [
  "lo-fi",
  "lofi",
  "neo-soul",
  "neo soul",
  "jazz",
  "jazzy",
  "funk",
  "funky",
  "soul",
  "r&b",
  "hip hop",
  "hip-hop",
  "trap",
  "house",
  "techno",
  "ambient",
  "cinematic",
  "film score",
  "bossa nova",
  "bossa",
  "samba",
  "latin",
  "reggae",
  "dub",
  "gospel",
  "blues",
  "bluesy",
  "rock",
  "pop",
  "synthwave",
  "disco",
  "drum and bass",
  "dnb",
  "garage",
  "afrobeat",
  "classical",
  "baroque",
  "folk",
  "country",
  "chillout",
  "chill",
  "laid-back",
  "upbeat",
  "melancholic",
  "dreamy",
  "dark",
  "epic",
  "swing",
  "swung",
  "groovy",
];

function escape(word: string): string {
  return word.replace(/[.*+?^${}()|[\]\\]/g, "\\$&").replace(/[\s-]/g, "[\\s-]?");
}

function readParts(text: string): IdeaPart[] {
  const found: Array<{ at: number; part: IdeaPart }> = [];
  let rest = text;
  // Instruments first, blanked out once read, so "808 drums" is not read twice and "bass" inside
  // "bass clarinet" is not a bass part.
  for (const word of instrumentWords) {
    const re = new RegExp(`\\b${escape(word)}\\b`, "i");
    const m = re.exec(rest);
    if (m === null) continue;
    const program = programByName(word);
    if (program === null) continue;
    const words = m[0].toLowerCase();
    const part: PartRequest = word === "keys" ? { role: "chords", program } : { role: "program", program };
    found.push({ at: m.index, part: { words, part } });
    rest = rest.slice(0, m.index) + " ".repeat(m[0].length) + rest.slice(m.index + m[0].length);
  }
  for (const [re, part] of roleWords) {
    const m = re.exec(rest);
    if (m === null) continue;
    // A bass already named ("walking bass") keeps the words the musician used.
    found.push({ at: m.index, part: { words: m[0].toLowerCase(), part: { ...part } } });
    rest = rest.slice(0, m.index) + " ".repeat(m[0].length) + rest.slice(m.index + m[0].length);
  }
  found.sort((a, b) => a.at - b.at);
  const seen = new Set<string>();
  return found
    .map((f) => f.part)
    .filter((p) => {
      const k = `${p.part.role}:${p.part.program ?? ""}`;
      if (seen.has(k)) return false;
      seen.add(k);
      return true;
    });
}

function readStyle(text: string): string[] {
  const out: string[] = [];
  let rest = text;
  for (const word of [...styleWords].sort((a, b) => b.length - a.length)) {
    const m = new RegExp(`(?:^|[^a-z])(${escape(word)})(?![a-z])`, "i").exec(rest);
    if (m === null) continue;
    const said = (m[1] ?? "").toLowerCase();
    const at = m.index + m[0].length - said.length;
    out.push(said);
    rest = rest.slice(0, at) + " ".repeat(said.length) + rest.slice(at + said.length);
  }
  const order = (w: string): number => text.toLowerCase().indexOf(w);
  return out.sort((a, b) => order(a) - order(b));
}

/** What the idea says about the music, each field null (or empty) when it says nothing. */
export function readIdea(text: string): IdeaReading {
  return {
    key: readKey(text),
    tempo: readTempo(text),
    timeSig: readTimeSig(text),
    bars: readBars(text),
    parts: readParts(text),
    style: readStyle(text),
  };
}

export function ideaKeyText(key: { tonic: string; scale: ScaleId }): string {
  return `${key.tonic} ${scaleById(key.scale).name}`;
}

export function barsText(bars: number): string {
  return `${bars} bar${bars === 1 ? "" : "s"}`;
}

/** A part as a musician would list it: "bass", "keys", "strings". */
export function partWords(part: PartRequest): string {
  if (part.role === "program") return part.program === undefined ? "another part" : programName(part.program);
  return part.role;
}

/** "E minor · 4 bars · keys, bass, drums · neo-soul": what the idea says, or "" when nothing. */
export function ideaSummary(reading: IdeaReading): string {
  const bits: string[] = [];
  if (reading.key !== null) bits.push(ideaKeyText(reading.key));
  if (reading.tempo !== null) bits.push(`${reading.tempo} BPM`);
  if (reading.timeSig !== null) bits.push(`${reading.timeSig[0]}/${reading.timeSig[1]}`);
  if (reading.bars !== null) bits.push(barsText(reading.bars));
  if (reading.parts.length > 0) bits.push(reading.parts.map((p) => p.words).join(", "));
  if (reading.style.length > 0) bits.push(reading.style.join(", "));
  return bits.join(" · ");
}
