import assert from "node:assert/strict";
import { test } from "node:test";
import { linkParts, versionFromNotices } from "../../src/ui/linkText";

test("links that the native side opens are found in plain text, without trailing punctuation", () => {
  const text = "See https://juce.com/legal. Or (https://www.gnu.org/licenses/gpl-3.0.html), and http://127.0.0.1:8080/x here";
  assert.deepEqual(linkParts(text), [
    { kind: "text", text: "See " },
    { kind: "link", url: "https://juce.com/legal" },
    { kind: "text", text: ". Or (" },
    { kind: "link", url: "https://www.gnu.org/licenses/gpl-3.0.html" },
    { kind: "text", text: "), and " },
    { kind: "link", url: "http://127.0.0.1:8080/x" },
    { kind: "text", text: " here" },
  ]);
});

test("plain http links, mail links and markup stay text", () => {
  for (const text of ["http://www.apache.org/licenses/", "mailto:a@b.c", '<a href="https://x.org">x</a>']) {
    const parts = linkParts(text);
    const joined = parts.map((p) => (p.kind === "text" ? p.text : p.url)).join("");
    assert.ok(joined.length <= text.length);
    if (text.startsWith("<a"))
      assert.deepEqual(
        parts.filter((p) => p.kind === "link"),
        [{ kind: "link", url: "https://x.org" }],
      );
    else assert.deepEqual(parts, [{ kind: "text", text }]);
  }
});

test("the text reads back whole from its parts", () => {
  const text = "Quarvel 1.1.0: third-party notices\n\nhttps://a.example/b?c=d#e\nend";
  assert.equal(
    linkParts(text)
      .map((p) => (p.kind === "text" ? p.text : p.url))
      .join(""),
    text,
  );
});

test("the version comes from the notices' first line", () => {
  assert.equal(versionFromNotices("Quarvel 1.1.0: third-party notices\n"), "1.1.0");
  assert.equal(versionFromNotices("something else"), null);
});
