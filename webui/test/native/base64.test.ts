import assert from "node:assert/strict";
import { test } from "node:test";
import { base64ToBytes, bytesToBase64 } from "../../src/native/base64";

test("bytes go to standard base64 and back, large files included", () => {
  const big = Uint8Array.from({ length: 200001 }, (_, i) => (i * 7) % 256);
  for (const bytes of [new Uint8Array(0), Uint8Array.of(0), Uint8Array.of(255, 254), Uint8Array.of(77, 84, 104), big]) {
    const text = bytesToBase64(bytes);
    assert.equal(text, Buffer.from(bytes).toString("base64"));
    assert.deepEqual(base64ToBytes(text), bytes);
  }
});

test("text that is not standard base64 is refused", () => {
  for (const bad of ["TVRoZA", "TVRo ZA==", "TVRoZA==\n", "TVRo-A==", "TV=oZA==", "T==="])
    assert.equal(base64ToBytes(bad), null, JSON.stringify(bad));
});
