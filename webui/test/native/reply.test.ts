import assert from "node:assert/strict";
import { test } from "node:test";
import { base64ByteLength, readDroppedFile, readEnvelope, readHostSnapshot, unwrapReply } from "../../src/native/reply";

test("a qvb64 reply decodes to the original text, multi-byte characters included", () => {
  const original = JSON.stringify({ result: "Grüße 音楽 🎹".repeat(3000) });
  const wrapped = "qvb64:" + Buffer.from(original, "utf8").toString("base64");
  assert.equal(unwrapReply(wrapped), original);
});

test("a plain reply is passed through unchanged", () => {
  assert.equal(unwrapReply('{"result": null}'), '{"result": null}');
  assert.equal(unwrapReply(""), "");
});

test("envelopes read as a result or an error", () => {
  assert.deepEqual(readEnvelope('{"result": {"a": 1}}'), { ok: true, result: { a: 1 } });
  assert.deepEqual(readEnvelope('{"error": {"code": "unsupported", "message": "No such bridge method: x"}}'), {
    ok: false,
    error: { code: "unsupported", message: "No such bridge method: x" },
  });
  assert.equal(readEnvelope("not json").ok, false);
  assert.equal(readEnvelope("[1]").ok, false);
});

test("a host snapshot before the first host position reads with no tempo and no time signature", () => {
  assert.deepEqual(readHostSnapshot({ bpm: null, timeSig: null, isPlaying: false, hostName: "Unknown" }), {
    bpm: null,
    timeSig: null,
    isPlaying: false,
    hostName: "Unknown",
  });
  assert.deepEqual(readHostSnapshot({ bpm: 120, timeSig: [6, 8], isPlaying: true, hostName: "Bitwig" }).timeSig, [6, 8]);
  assert.equal(readHostSnapshot("nonsense").hostName, "");
});

test("a dropped file's JSON text reads back, and anything else reads as nothing", () => {
  assert.deepEqual(readDroppedFile('{"name": "a \\"b\\".mid", "base64": ""}'), { name: 'a "b".mid', base64: "" });
  assert.equal(readDroppedFile("{}"), null);
  assert.equal(readDroppedFile("{"), null);
});

test("base64 byte lengths account for padding", () => {
  for (const n of [0, 1, 2, 3, 4, 5, 100]) {
    assert.equal(base64ByteLength(Buffer.alloc(n).toString("base64")), n);
  }
});
