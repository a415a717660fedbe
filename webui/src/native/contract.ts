// Every bridge method the native side serves, with its payload and result. `invoke` is typed by
// this map, so a call with a wrong payload or a misspelt method does not compile; a node test
// compares the method list with the native side's own table.
//
// Events the native side sends (listen with `on`): "hostChanged" with a HostSnapshotWire,
// "httpChunk" with a StreamChunkWire for each piece of a streamed response ("http.stream"), and
// "dragFailed" with { name: string; message: string } when a take's drag did not start after all.
// "startDrag" answers null before the drag begins (the native side never waits for it); if
// neither the web view nor the editor's own window could start the operating system's drag,
// "dragFailed" follows, naming the file and saying in plain words what to do.

export interface HostSnapshotWire {
  bpm: number | null;
  timeSig: [number, number] | null;
  isPlaying: boolean;
  hostName: string;
}

export interface WebRequestWire {
  url: string;
  method?: "GET" | "POST";
  headers?: Record<string, string>;
  body?: string;
  timeoutMs?: number;
  requestId?: string;
}

export interface WebReplyWire {
  status: number;
  headers: Record<string, string>;
  body: string;
  cancelled?: boolean;
}

/**
 * "http.stream" takes the "http" request, with the same checks, key rules, time-out and
 * cancellation ("http.abort" by its "requestId"). A 2xx response's body arrives as "httpChunk"
 * events, in order, numbered from 0, each piece whole characters with any key the server echoed
 * replaced by its reference; then the method answers with the status and headers, an empty body,
 * "chunks" (how many pieces were sent) and "incomplete" when the connection broke before the
 * body's end. Once "http.abort" has answered, no piece of that request arrives any more. Any
 * other status is answered whole, body included, as "http" answers it. Reading waits while
 * 256 KiB of text is on its way to the page, so a busy page slows the transfer instead of
 * piling text up. The whole stream is capped at 8 MiB.
 */
export interface StreamedReplyWire extends WebReplyWire {
  chunks?: number;
  incomplete?: boolean;
}

export interface StreamChunkWire {
  requestId: string;
  seq: number;
  text: string;
}

export interface AuditionNoteWire {
  start: number;
  duration: number;
  pitch: number;
  velocity: number;
  track: number;
  program: number;
  bank: number;
  isDrums: boolean;
}

export interface AuditionClipWire {
  tempo: number;
  lengthBeats: number;
  notes: AuditionNoteWire[];
}

export interface AuditionStateWire {
  playing: boolean;
  beat: number;
  /** False when the native side found no instrument bank, so every note would be silent.
      Absent from older native sides: read a missing value as true. */
  bankLoaded?: boolean;
  /** False when the Standalone app has no audio output open, so nothing is heard and the
      engine's clock stands still. Absent in a plug-in: the host plays it. */
  audioOutput?: boolean;
}

export interface CapturedNotesWire {
  capturing: boolean;
  notes: Array<{ pitch: number; velocity: number; start: number; duration: number }>;
  tempo: number;
}

export interface DecodedAudioWire {
  base64: string;
  sampleRate: number;
  frames: number;
}

/** Values that storage keeps: it reads back only objects and arrays. */
export type StoredValue = Record<string, unknown> | unknown[];

type Empty = Record<string, never> | "";

export interface BridgeMethods {
  http: { payload: WebRequestWire; result: WebReplyWire };
  "http.stream": { payload: WebRequestWire; result: StreamedReplyWire };
  "http.abort": { payload: { requestId: string }; result: null };
  getHost: { payload: Empty; result: HostSnapshotWire | null };
  "capture.start": { payload: Empty; result: null };
  "capture.stop": { payload: Empty; result: null };
  "capture.get": { payload: Empty; result: CapturedNotesWire | null };
  "audition.load": { payload: AuditionClipWire; result: null };
  "audition.play": { payload: { fromBeat: number }; result: null };
  "audition.stop": { payload: Empty; result: null };
  /** While on, a clip played to its length goes on from its first beat without a gap. */
  "audition.loop": { payload: { loop: boolean }; result: null };
  "audition.mute": { payload: { track: number; muted: boolean }; result: null };
  "audition.volume": { payload: { track: number; volume: number }; result: null };
  "audition.state": { payload: Empty; result: AuditionStateWire | null };
  /** Opens the Standalone app's audio settings; false in a plug-in, which has none. */
  "audio.openSettings": { payload: Empty; result: boolean };
  "audition.preview": {
    payload: { pitch: number; velocity: number; program: number; bank: number; isDrums: boolean };
    result: null;
  };
  "secrets.get": { payload: { name: string }; result: string | null };
  "secrets.set": { payload: { name: string; value: string }; result: null };
  "secrets.delete": { payload: { name: string }; result: null };
  "storage.read": { payload: { key: string }; result: unknown };
  "storage.write": { payload: { key: string; value: StoredValue }; result: null };
  /** Removes a key's value (a key with none is already removed); then it reads as null. */
  "storage.remove": { payload: { key: string }; result: null };
  "project.getSession": { payload: Empty; result: string };
  "project.setSession": { payload: { id: string }; result: null };
  saveClipMidi: {
    payload: { name: string; folder: string; base64: string; companion?: boolean };
    result: { path: string; folder: string };
  };
  saveTakeAsset: {
    payload: { folder: string; name: string; text?: string; base64?: string };
    result: { path: string };
  };
  setDragTarget: { payload: { path: string; label?: string }; result: null };
  startDrag: { payload: Empty; result: null };
  deleteTakeFolder: { payload: { folder: string }; result: null };
  revealTakesFolder: { payload: Empty; result: null };
  decodeAudio: { payload: { base64: string }; result: DecodedAudioWire };
  exportMidiAs: { payload: { base64: string; suggestedName: string }; result: { path: string } | null };
  pickMidiFile: { payload: Empty; result: { name: string; base64: string } | null };
  openUrl: { payload: { url: string }; result: null };
  "notices.read": { payload: Empty; result: string | null };
  trace: { payload: { message: string }; result: null };
  log: { payload: { level: LogLevel; message: string }; result: null };
}

export type LogLevel = "debug" | "info" | "warn" | "error";
export type BridgeMethod = keyof BridgeMethods;
export type PayloadOf<M extends BridgeMethod> = BridgeMethods[M]["payload"];
export type ResultOf<M extends BridgeMethod> = BridgeMethods[M]["result"];

// Every method once; a method missing here, or one that is not in the map, does not compile.
const methodSet: { [M in BridgeMethod]: true } = {
  http: true,
  "http.stream": true,
  "http.abort": true,
  getHost: true,
  "capture.start": true,
  "capture.stop": true,
  "capture.get": true,
  "audition.load": true,
  "audition.play": true,
  "audition.stop": true,
  "audition.loop": true,
  "audition.mute": true,
  "audition.volume": true,
  "audition.state": true,
  "audition.preview": true,
  "audio.openSettings": true,
  "secrets.get": true,
  "secrets.set": true,
  "secrets.delete": true,
  "storage.read": true,
  "storage.write": true,
  "storage.remove": true,
  "project.getSession": true,
  "project.setSession": true,
  saveClipMidi: true,
  saveTakeAsset: true,
  setDragTarget: true,
  startDrag: true,
  deleteTakeFolder: true,
  revealTakesFolder: true,
  decodeAudio: true,
  exportMidiAs: true,
  pickMidiFile: true,
  openUrl: true,
  "notices.read": true,
  trace: true,
  log: true,
};

/** The method names, in one list the tests compare with the native table. */
export const bridgeMethodNames = Object.keys(methodSet) as BridgeMethod[];
