// The undo and redo history of the clip on the roll, for the whole session. It keeps the clips
// themselves (edits share what they leave alone, so each step costs only what it changed); undo
// and redo swap clips, so they never run an edit twice. Plain data, wrapped in signals by the app.

import type { Clip } from "../music/clip";
import type { Edit } from "../music/edits";

interface Step {
  label: string;
  before: Clip;
  after: Clip;
}

export class EditHistory {
  private clip: Clip;
  private readonly done: Step[] = [];
  private undone: Step[] = [];

  constructor(initial: Clip) {
    this.clip = initial;
  }

  get current(): Clip {
    return this.clip;
  }

  /** Applies an edit; one that changes nothing leaves no step behind. True when the clip changed. */
  apply(edit: Edit): boolean {
    const after = edit.apply(this.clip);
    if (after === this.clip) return false;
    this.done.push({ label: edit.label, before: this.clip, after });
    this.undone = [];
    this.clip = after;
    return true;
  }

  /** True while `clip` is the clip on the roll or one the edits since it were made on (not undone). */
  holds(clip: Clip): boolean {
    return clip === this.clip || this.done.some((s) => s.after === clip);
  }

  get canUndo(): boolean {
    return this.done.length > 0;
  }

  get canRedo(): boolean {
    return this.undone.length > 0;
  }

  /** The label of the edit that undo would take back, or null: for "Undo Move notes". */
  get undoLabel(): string | null {
    return this.done[this.done.length - 1]?.label ?? null;
  }

  get redoLabel(): string | null {
    return this.undone[this.undone.length - 1]?.label ?? null;
  }

  /** Takes back the last edit; the clip after it (unchanged when there was nothing to undo). */
  undo(): Clip {
    const step = this.done.pop();
    if (step !== undefined) {
      this.undone.push(step);
      this.clip = step.before;
    }
    return this.clip;
  }

  redo(): Clip {
    const step = this.undone.pop();
    if (step !== undefined) {
      this.done.push(step);
      this.clip = step.after;
    }
    return this.clip;
  }

  /** Starts over from a clip with no history (a new generation that is not an edit, a fresh page). */
  reset(clip: Clip): void {
    this.clip = clip;
    this.done.length = 0;
    this.undone = [];
  }

  /** Number of steps that can be undone. */
  get depth(): number {
    return this.done.length;
  }
}
