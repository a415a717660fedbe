// Fake model services for the browser tests.
export {
  FakeModelServices,
  startFakeModelServices,
  type ApiFamily,
  type FakeOptions,
  type RateLimitsLeft,
  type RecordedRequest,
} from "./fakeModelServices";
export { clipText, defaultModelIds, sampleClip, type FakeClip, type GenerateReply, type ModelsReply } from "./replies";
