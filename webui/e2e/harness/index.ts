// The browser tests' harness: the page test host, the page in Chromium, and bounded waits.
export { pollUntil, within } from "./bounded";
export { artefactsFolder, openPage, OpenPage, pageOrigin, pagePath, pagePolicy, type OpenOptions } from "./browserPage";
export {
  bridgeMethodNames,
  nativeContentSecurityPolicy,
  nativeIntegrationScript,
  PageHost,
  pageHostPath,
  startPageHost,
  type HostEvent,
  type HostTransport,
  type MidiEvent,
  type OutputLevel,
  type StartOptions,
} from "./pageHost";
export { accessibilityFindings } from "./axe";
export { tabWrapFault } from "./tabWrap";
export { listenToLiveRegions, saidSoFar, waitToHear, type Said } from "./liveRegions";
export { projectSession, settledClip, storedClip, useService, type StoredClip, type StoredNote } from "./projectState";
export { layoutProblems, type Overlap } from "./layout";
