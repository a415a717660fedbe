// General MIDI names: the 128 melodic programs (0-based, as the synth and the clip use them), their
// sixteen families, and the percussion keys of the drum channel. Lookups forgive the way people and
// models write instrument names ("piano", "Electric Bass (finger)", "rhodes").

export const gmPrograms: readonly string[] = [
  "Acoustic Grand Piano",
  "Bright Acoustic Piano",
  "Electric Grand Piano",
  "Honky-tonk Piano",
  "Electric Piano 1",
  "Electric Piano 2",
  "Harpsichord",
  "Clavinet",
  "Celesta",
  "Glockenspiel",
  "Music Box",
  "Vibraphone",
  "Marimba",
  "Xylophone",
  "Tubular Bells",
  "Dulcimer",
  "Drawbar Organ",
  "Percussive Organ",
  "Rock Organ",
  "Church Organ",
  "Reed Organ",
  "Accordion",
  "Harmonica",
  "Tango Accordion",
  "Acoustic Guitar (nylon)",
  "Acoustic Guitar (steel)",
  "Electric Guitar (jazz)",
  "Electric Guitar (clean)",
  "Electric Guitar (muted)",
  "Overdriven Guitar",
  "Distortion Guitar",
  "Guitar Harmonics",
  "Acoustic Bass",
  "Electric Bass (finger)",
  "Electric Bass (pick)",
  "Fretless Bass",
  "Slap Bass 1",
  "Slap Bass 2",
  "Synth Bass 1",
  "Synth Bass 2",
  "Violin",
  "Viola",
  "Cello",
  "Contrabass",
  "Tremolo Strings",
  "Pizzicato Strings",
  "Orchestral Harp",
  "Timpani",
  "String Ensemble 1",
  "String Ensemble 2",
  "Synth Strings 1",
  "Synth Strings 2",
  "Choir Aahs",
  "Voice Oohs",
  "Synth Voice",
  "Orchestra Hit",
  "Trumpet",
  "Trombone",
  "Tuba",
  "Muted Trumpet",
  "French Horn",
  "Brass Section",
  "Synth Brass 1",
  "Synth Brass 2",
  "Soprano Sax",
  "Alto Sax",
  "Tenor Sax",
  "Baritone Sax",
  "Oboe",
  "English Horn",
  "Bassoon",
  "Clarinet",
  "Piccolo",
  "Flute",
  "Recorder",
  "Pan Flute",
  "Blown Bottle",
  "Shakuhachi",
  "Whistle",
  "Ocarina",
  "Lead 1 (square)",
  "Lead 2 (sawtooth)",
  "Lead 3 (calliope)",
  "Lead 4 (chiff)",
  "Lead 5 (charang)",
  "Lead 6 (voice)",
  "Lead 7 (fifths)",
  "Lead 8 (bass + lead)",
  "Pad 1 (new age)",
  "Pad 2 (warm)",
  "Pad 3 (polysynth)",
  "Pad 4 (choir)",
  "Pad 5 (bowed)",
  "Pad 6 (metallic)",
  "Pad 7 (halo)",
  "Pad 8 (sweep)",
  "FX 1 (rain)",
  "FX 2 (soundtrack)",
  "FX 3 (crystal)",
  "FX 4 (atmosphere)",
  "FX 5 (brightness)",
  "FX 6 (goblins)",
  "FX 7 (echoes)",
  "FX 8 (sci-fi)",
  "Sitar",
  "Banjo",
  "Shamisen",
  "Koto",
  "Kalimba",
  "Bagpipe",
  "Fiddle",
  "Shanai",
  "Tinkle Bell",
  "Agogo",
  "Steel Drums",
  "Woodblock",
  "Taiko Drum",
  "Melodic Tom",
  "Synth Drum",
  "Reverse Cymbal",
  "Guitar Fret Noise",
  "Breath Noise",
  "Seashore",
  "Bird Tweet",
  "Telephone Ring",
  "Helicopter",
  "Applause",
  "Gunshot",
];

/** The sixteen families of eight programs each, in program order. */
export const gmFamilies: readonly string[] = [
  "Piano",
  "Chromatic Percussion",
  "Organ",
  "Guitar",
  "Bass",
  "Strings",
  "Ensemble",
  "Brass",
  "Reed",
  "Pipe",
  "Synth Lead",
  "Synth Pad",
  "Synth Effects",
  "Ethnic",
  "Percussive",
  "Sound Effects",
];

/** Percussion keys 35–81 of the General MIDI drum channel. */
export const gmDrumKeys: Readonly<Record<number, string>> = {
  35: "Acoustic Bass Drum",
  36: "Bass Drum 1",
  37: "Side Stick",
  38: "Acoustic Snare",
  39: "Hand Clap",
  40: "Electric Snare",
  41: "Low Floor Tom",
  42: "Closed Hi-Hat",
  43: "High Floor Tom",
  44: "Pedal Hi-Hat",
  45: "Low Tom",
  46: "Open Hi-Hat",
  47: "Low-Mid Tom",
  48: "Hi-Mid Tom",
  49: "Crash Cymbal 1",
  50: "High Tom",
  51: "Ride Cymbal 1",
  52: "Chinese Cymbal",
  53: "Ride Bell",
  54: "Tambourine",
  55: "Splash Cymbal",
  56: "Cowbell",
  57: "Crash Cymbal 2",
  58: "Vibraslap",
  59: "Ride Cymbal 2",
  60: "Hi Bongo",
  61: "Low Bongo",
  62: "Mute Hi Conga",
  63: "Open Hi Conga",
  64: "Low Conga",
  65: "High Timbale",
  66: "Low Timbale",
  67: "High Agogo",
  68: "Low Agogo",
  69: "Cabasa",
  70: "Maracas",
  71: "Short Whistle",
  72: "Long Whistle",
  73: "Short Guiro",
  74: "Long Guiro",
  75: "Claves",
  76: "Hi Wood Block",
  77: "Low Wood Block",
  78: "Mute Cuica",
  79: "Open Cuica",
  80: "Mute Triangle",
  81: "Open Triangle",
};

// The names drummers use for the common kit pieces; the rest keep their General MIDI names.
const drumShortNames: Readonly<Record<number, string>> = {
  35: "Low kick",
  36: "Kick",
  37: "Side stick",
  38: "Snare",
  39: "Clap",
  40: "Electric snare",
  41: "Low floor tom",
  42: "Closed hat",
  43: "High floor tom",
  44: "Pedal hat",
  45: "Low tom",
  46: "Open hat",
  47: "Low-mid tom",
  48: "High-mid tom",
  49: "Crash",
  50: "High tom",
  51: "Ride",
  52: "China",
  53: "Ride bell",
  55: "Splash",
  57: "Crash 2",
  59: "Ride 2",
};

/** A drum key as a drummer names it ("Kick", "Closed hat"); "Drum 27" outside the General MIDI kit. */
export function drumShortName(key: number): string {
  return drumShortNames[key] ?? gmDrumKeys[key] ?? `Drum ${key}`;
}

/** The kit a drum track starts from when it has no notes yet, so there are lanes to draw on. */
const starterKit = [36, 38, 39, 42, 46, 45, 48, 50, 49, 51];
/** Kick, snare and the hats always have a lane, so the common strokes can be drawn without a search. */
const coreKit = [36, 38, 42, 46];

/** The lanes for drum tracks that play `used` keys: every key they use, the core of a kit, lowest first. */
export function drumLanes(used: Iterable<number>): number[] {
  const keys = new Set(used);
  for (const k of keys.size === 0 ? starterKit : coreKit) keys.add(k);
  return [...keys].sort((a, b) => a - b);
}

export const firstDrumKey = 35;
export const lastDrumKey = 81;

export interface ProgramEntry {
  program: number;
  name: string;
  family: string;
}

export function programName(program: number): string {
  return gmPrograms[program] ?? `Program ${program}`;
}

export function familyOf(program: number): string {
  return gmFamilies[Math.floor(program / 8)] ?? "";
}

export function drumKeyName(key: number): string | null {
  return gmDrumKeys[key] ?? null;
}

// Lower case, punctuation as spaces, "&"/"+" as "and", single spaces: "Electric Bass (finger)"
// and "electric-bass finger" compare equal.
function normalise(text: string): string {
  return text
    .toLowerCase()
    .replace(/[&+]/g, " and ")
    .replace(/[^a-z0-9]+/g, " ")
    .trim();
}

const normalisedPrograms = gmPrograms.map(normalise);

// Everyday names that are no GM name, and short names whose first word match would pick the
// wrong instrument: "bass" alone would find "Acoustic Bass", but a musician means the finger bass.
const programAliases: Readonly<Record<string, number>> = {
  piano: 0,
  "grand piano": 0,
  "acoustic piano": 0,
  keys: 4,
  "electric piano": 4,
  rhodes: 4,
  wurlitzer: 5,
  "e piano": 4,
  epiano: 4,
  clav: 7,
  organ: 16,
  "hammond organ": 16,
  hammond: 16,
  "pipe organ": 19,
  guitar: 24,
  "nylon guitar": 24,
  "classical guitar": 24,
  "acoustic guitar": 25,
  "steel guitar": 25,
  "electric guitar": 27,
  "clean guitar": 27,
  "jazz guitar": 26,
  "muted guitar": 28,
  "overdrive guitar": 29,
  "distorted guitar": 30,
  "rock guitar": 30,
  bass: 33,
  "electric bass": 33,
  "bass guitar": 33,
  "finger bass": 33,
  "pick bass": 34,
  "upright bass": 32,
  "double bass": 32,
  "slap bass": 36,
  "synth bass": 38,
  strings: 48,
  "string ensemble": 48,
  "string section": 48,
  "synth strings": 50,
  harp: 46,
  choir: 52,
  voice: 53,
  vocals: 53,
  brass: 61,
  "synth brass": 62,
  horn: 60,
  horns: 61,
  sax: 65,
  saxophone: 65,
  "alto saxophone": 65,
  "tenor saxophone": 66,
  "soprano saxophone": 64,
  "baritone saxophone": 67,
  "pan pipes": 75,
  whistle: 78,
  lead: 80,
  "synth lead": 80,
  "square lead": 80,
  "saw lead": 81,
  "sawtooth lead": 81,
  pad: 89,
  "synth pad": 89,
  "warm pad": 89,
  "string pad": 48,
  bells: 14,
  "tubular bell": 14,
  vibes: 11,
  mallets: 12,
  steelpan: 114,
  "steel pan": 114,
  "steel drum": 114,
};

/**
 * The program a name refers to, or null. Tries, in order: an exact GM name, an everyday alias,
 * a GM name holding every word of the query, a GM name contained in the query.
 */
export function programByName(name: string): number | null {
  const query = normalise(name);
  if (query === "") return null;
  const exact = normalisedPrograms.indexOf(query);
  if (exact >= 0) return exact;
  const alias = programAliases[query];
  if (alias !== undefined) return alias;
  const words = query.split(" ");
  const holding = normalisedPrograms.findIndex((gm) => {
    const gmWords = gm.split(" ");
    return words.every((w) => gmWords.includes(w));
  });
  if (holding >= 0) return holding;
  const singular = words.map((w) => (w.length > 3 && w.endsWith("s") ? w.slice(0, -1) : w));
  const holdingSingular = normalisedPrograms.findIndex((gm) => {
    const gmWords = gm.split(" ");
    return singular.every((w) => gmWords.includes(w));
  });
  if (holdingSingular >= 0) return holdingSingular;
  // "Warm Pad 2 (warm)" or "a soft Flute" name a GM instrument inside a longer phrase; the
  // longest contained GM name wins, then an alias inside the phrase.
  let best = -1;
  normalisedPrograms.forEach((gm, program) => {
    if ((" " + query + " ").includes(" " + gm + " ") && (best < 0 || gm.length > (normalisedPrograms[best] ?? "").length)) best = program;
  });
  if (best >= 0) return best;
  for (const [aliasName, program] of Object.entries(programAliases)) {
    if ((" " + query + " ").includes(" " + aliasName + " ")) return program;
  }
  return null;
}

/**
 * Programs matching a search text, best first: exact name, the text as whole words of the name,
 * name starting with it, a word starting with it, the text anywhere in the name, then the
 * family's programs. An empty text
 * gives all 128 in program order.
 */
export function searchPrograms(text: string, limit = 128): ProgramEntry[] {
  const query = normalise(text);
  const entry = (program: number): ProgramEntry => ({ program, name: programName(program), family: familyOf(program) });
  if (query === "") return gmPrograms.map((_, p) => entry(p)).slice(0, limit);
  const numeric = /^\d+$/.test(query) ? Number(query) : null;
  const scored: Array<{ program: number; score: number }> = [];
  normalisedPrograms.forEach((gm, program) => {
    const family = normalise(familyOf(program));
    let score = 0;
    if (gm === query) score = 100;
    else if ((" " + gm + " ").includes(" " + query + " ")) score = 80;
    else if (gm.startsWith(query)) score = 70;
    else if (gm.split(" ").some((w) => w.startsWith(query))) score = 60;
    else if (gm.includes(query)) score = 40;
    else if (family.startsWith(query) || family.split(" ").some((w) => w.startsWith(query))) score = 20;
    const alias = programAliases[query];
    if (alias === program) score = Math.max(score, 90);
    if (numeric !== null && (numeric === program || numeric === program + 1)) score = Math.max(score, numeric === program ? 95 : 10);
    if (score > 0) scored.push({ program, score });
  });
  scored.sort((a, b) => b.score - a.score || a.program - b.program);
  return scored.slice(0, limit).map((s) => entry(s.program));
}

const normalisedDrums = Object.entries(gmDrumKeys).map(([key, name]) => ({ key: Number(key), name: normalise(name) }));

const drumAliases: Readonly<Record<string, number>> = {
  kick: 36,
  "kick drum": 36,
  "bass drum": 36,
  bd: 36,
  snare: 38,
  "snare drum": 38,
  sd: 38,
  rimshot: 37,
  "side stick": 37,
  rim: 37,
  clap: 39,
  handclap: 39,
  "hand clap": 39,
  hat: 42,
  hihat: 42,
  "hi hat": 42,
  hh: 42,
  "closed hat": 42,
  "closed hihat": 42,
  "closed hi hat": 42,
  ch: 42,
  "open hat": 46,
  "open hihat": 46,
  oh: 46,
  "pedal hat": 44,
  "pedal hihat": 44,
  crash: 49,
  ride: 51,
  "ride bell": 53,
  splash: 55,
  china: 52,
  tom: 47,
  "low tom": 45,
  "mid tom": 47,
  "high tom": 50,
  "floor tom": 41,
  "hi tom": 50,
  tambourine: 54,
  shaker: 70,
  cowbell: 56,
  conga: 63,
  bongo: 60,
  triangle: 81,
  claves: 75,
  "wood block": 76,
  woodblock: 76,
};

/** The GM drum key a percussion name refers to ("kick", "Closed Hi-Hat", "snare"), or null. */
export function drumKeyByName(name: string): number | null {
  const query = normalise(name);
  if (query === "") return null;
  const exact = normalisedDrums.find((d) => d.name === query);
  if (exact !== undefined) return exact.key;
  const alias = drumAliases[query];
  if (alias !== undefined) return alias;
  const words = query.split(" ");
  const holding = normalisedDrums.find((d) => words.every((w) => d.name.split(" ").includes(w)));
  return holding?.key ?? null;
}
