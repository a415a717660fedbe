// Quarvel's editor page: shows the host's transport, proves the bridge, receives dropped files
// and starts drags of the last saved take.

import { demoTakeMidi, toBase64 } from "./demoTake";
import { invoke, isNativeAvailable, logLine, onNativeEvent } from "./native/nativeBridge";
import { base64ByteLength, describeHost, readDroppedFile, readHostSnapshot } from "./native/reply";

declare global {
  interface Window {
    __QUARVEL_ON_FILE_DROPPED__?: (jsonText: string) => void;
  }
}

function element(id: string): HTMLElement {
  const e = document.getElementById(id);
  if (e === null) throw new Error(`missing element #${id}`);
  return e;
}

function showHost(value: unknown): void {
  element("host").textContent = describeHost(readHostSnapshot(value));
}

function showStatus(text: string): void {
  element("status").textContent = text;
}

window.__QUARVEL_ON_FILE_DROPPED__ = (jsonText: string) => {
  const file = readDroppedFile(jsonText);
  if (file === null) {
    showStatus("A dropped file could not be read.");
    return;
  }
  const bytes = base64ByteLength(file.base64);
  element("drop").textContent = `${file.name} (${bytes} bytes)`;
  void logLine("info", `ui: received dropped file ${file.name} (${bytes} bytes)`);
};

async function saveDemoTake(): Promise<void> {
  const reply = await invoke("saveClipMidi", {
    name: "quarvel-demo.mid",
    folder: "quarvel-demo",
    base64: toBase64(demoTakeMidi()),
  });
  showStatus(reply.ok ? "Saved a demo take. Drag it out from the handle below." : reply.error.message);
}

function installDragHandle(): void {
  const handle = element("drag-take");
  let start: { x: number; y: number } | null = null;
  handle.addEventListener("pointerdown", (e) => {
    start = { x: e.clientX, y: e.clientY };
    e.preventDefault();
  });
  handle.addEventListener("pointerup", () => {
    start = null;
  });
  document.addEventListener("pointermove", (e) => {
    if (start === null || (e.buttons & 1) === 0) return;
    if (Math.abs(e.clientX - start.x) + Math.abs(e.clientY - start.y) < 4) return;
    start = null;
    void invoke("startDrag").then((reply) => {
      if (!reply.ok) showStatus(reply.error.message);
    });
  });
}

async function start(): Promise<void> {
  if (!isNativeAvailable()) {
    showStatus("This page runs inside Quarvel's editor.");
    return;
  }
  onNativeEvent("hostChanged", (snapshot) => {
    showHost(snapshot);
    void logLine("info", `ui: host changed: ${describeHost(readHostSnapshot(snapshot))}`);
  });
  element("save-take").addEventListener("click", () => void saveDemoTake());
  installDragHandle();

  const host = await invoke("getHost");
  if (host.ok) showHost(host.result);
  await logLine("info", `ui: page ready in ${readHostSnapshot(host.ok ? host.result : null).hostName}`);
}

void start();
