// Entry of the note tracker's worker. The page build bundles this file on its own and inlines it
// as text; the page starts it from a blob URL (trackerClient.ts).

import { trackerHost, type TrackerReply, type TrackerRequest } from "./trackerProtocol";

/** The part of a dedicated worker's global scope used here (the page's types know only Window). */
interface WorkerScope {
  onmessage: ((event: MessageEvent<TrackerRequest>) => void) | null;
  postMessage(reply: TrackerReply): void;
}

const scope = self as unknown as WorkerScope;
const handle = trackerHost((reply) => scope.postMessage(reply));
scope.onmessage = (event) => handle(event.data);
