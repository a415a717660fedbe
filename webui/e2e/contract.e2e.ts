// The page's typed bridge contract and the native side's method table name the same methods, so
// a method renamed or added on one side fails here instead of in a musician's session.
import assert from "node:assert/strict";
import { test } from "node:test";

import { bridgeMethodNames as pageMethods } from "../src/native/contract";
import { bridgeMethodNames as nativeMethods } from "./harness";

test("the page's bridge contract lists exactly the native side's methods", () => {
  assert.deepEqual([...pageMethods].sort(), [...nativeMethods()].sort());
});
