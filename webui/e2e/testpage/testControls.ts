// Controls that only the end-to-end tests put into the running page (the shipped page has none):
// a button that saves a one-note take, a handle that drags the last take out, and a link to an
// outside address that the web view must refuse. They sit where the tests point the pointer.

import { demoTakeMidi, toBase64 } from "./demoTake";
import { invoke } from "../../src/native/nativeBridge";

function control(tag: "button" | "div" | "a", id: string, text: string, top: number): HTMLElement {
  const e = document.createElement(tag);
  e.id = id;
  e.textContent = text;
  Object.assign(e.style, {
    position: "fixed",
    left: "24px",
    top: `${top}px`,
    width: "220px",
    height: "44px",
    zIndex: "1000",
    display: "flex",
    alignItems: "center",
    justifyContent: "center",
    boxSizing: "border-box",
    border: "1px solid #6fd3ae",
    borderRadius: "6px",
    background: "#1f2a27",
    color: "#e8e8ea",
    userSelect: "none",
  });
  document.body.appendChild(e);
  return e;
}

const save = control("button", "save-take", "Save a demo take", 120);
save.addEventListener("click", () => {
  void invoke("saveClipMidi", { name: "quarvel-demo.mid", folder: "quarvel-demo", base64: toBase64(demoTakeMidi()) });
});

const handle = control("div", "drag-take", "Drag the last take", 184);
let start: { x: number; y: number } | null = null;
handle.addEventListener("pointerdown", (e) => {
  start = { x: e.clientX, y: e.clientY };
  e.preventDefault();
});
handle.addEventListener("pointerup", () => (start = null));
document.addEventListener("pointermove", (e) => {
  if (start === null || (e.buttons & 1) === 0) return;
  if (Math.abs(e.clientX - start.x) + Math.abs(e.clientY - start.y) < 4) return;
  start = null;
  void invoke("startDrag", "");
});

const outside = control("a", "outside", "An outside link (stays here)", 236) as HTMLAnchorElement;
outside.href = "http://127.0.0.1:47913/outside";

void invoke("log", { level: "info", message: "ui: test controls ready" });
