// What the page keeps for a DAW project, read straight from the page test host's storage, and the
// settings a test starts the page with: the browser tests check results where they are kept.
import { pollUntil } from "./bounded";
import type { PageHost } from "./pageHost";

export interface StoredNote {
  pitch: number;
  start: number;
  duration: number;
  velocity: number;
}

export interface StoredClip {
  tempo: number;
  lengthBeats: number;
  tracks: Array<{ name: string; program: number; isDrums: boolean; notes: StoredNote[] }>;
}

/**
 * Stores settings with one compatible service in use, as the page saves them, before it opens.
 * Generate asks for `answers` answers: one lands on the roll, more go onto the variation cards.
 */
export async function useService(
  host: PageHost,
  baseUrl = "http://127.0.0.1:9/v1",
  model = "m",
  answers: number | "as stored by default" = 1,
): Promise<void> {
  const services = [{ id: "s", kind: "compatible", label: "Local", baseUrl, model }];
  await host.invoke("storage.write", {
    key: "quarvel-settings",
    value: { services, activeServiceId: "s", ...(answers === "as stored by default" ? {} : { variations: answers }) },
  });
}

/** The project session once the page has loaded its project (it makes one on first start). */
export async function projectSession(host: PageHost): Promise<string> {
  await host.waitForLog(/ui: project loaded/, 15_000);
  return (JSON.parse(await host.invoke("project.getSession")) as { result: string }).result;
}

/** The clip the project keeps (the page saves it shortly after each edit), or undefined. */
export async function storedClip(host: PageHost, session: string): Promise<StoredClip | undefined> {
  const reply = JSON.parse(await host.invoke("storage.read", { key: `quarvel-project-${session}` })) as {
    result: { current?: StoredClip } | null;
  };
  return reply.result?.current ?? undefined;
}

/** Waits (bounded) until the stored clip passes a check, and gives it. */
export function settledClip(
  host: PageHost,
  session: string,
  check: (c: StoredClip) => boolean,
  what: string,
  ms = 15_000,
): Promise<StoredClip> {
  return pollUntil(
    async () => {
      const c = await storedClip(host, session);
      return c !== undefined && c !== null && check(c) ? c : undefined;
    },
    ms,
    what,
  );
}
