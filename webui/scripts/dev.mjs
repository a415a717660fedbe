// The page with live reload against the real native side, without a C++ rebuild:
//   npm run dev        then open http://127.0.0.1:5173/ in Chromium
// Runs the page test host (the real processor and Bridge, built by the C++ build), serves the
// page with a stand-in for the web view's window.__JUCE__ that forwards every call to the host,
// and rebuilds and reloads the page whenever a source changes. Listens on loopback only.
// QUARVEL_PAGE_HOST names the host (default ../build/tools/pagehost/quarvel_pagehost);
// QUARVEL_DEV_DATA the data folder it keeps settings in (default .dev-data).
import { spawn } from "node:child_process";
import { watch } from "node:fs";
import { mkdir } from "node:fs/promises";
import { createServer } from "node:http";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { buildPage, pagePolicy, root, scriptHash } from "./pageBuild.mjs";

const port = Number(process.env.QUARVEL_DEV_PORT ?? 5173);
const hostPath = process.env.QUARVEL_PAGE_HOST ?? resolve(root, "..", "build", "tools", "pagehost", "quarvel_pagehost");
const dataHome = resolve(process.env.QUARVEL_DEV_DATA ?? join(root, ".dev-data"));
await mkdir(dataHome, { recursive: true });

// ---- the host ---------------------------------------------------------------------------------
const host = spawn(hostPath, [], { env: { ...process.env, XDG_DATA_HOME: dataHome }, stdio: ["pipe", "pipe", "inherit"] });
host.on("error", (e) => {
  console.error(`dev: could not start the page test host ${hostPath} (${e.message}); build it with cmake first.`);
  process.exit(1);
});
host.on("exit", (code) => {
  console.error(`dev: the page test host ended (${code}).`);
  process.exit(1);
});
let nextId = 1;
const waiting = new Map();
const listeners = new Set();
createInterface({ input: host.stdout }).on("line", (line) => {
  let m;
  try {
    m = JSON.parse(line);
  } catch {
    return;
  }
  if (m.type === "reply" && waiting.has(m.id)) {
    waiting.get(m.id)(m.result);
    waiting.delete(m.id);
  } else if (m.type === "event") {
    for (const send of listeners) send({ event: m.name, payload: m.payload });
  }
});
function invoke(method, payload) {
  const id = nextId++;
  host.stdin.write(JSON.stringify({ type: "invoke", id, method, payload }) + "\n");
  return new Promise((resolveReply) => waiting.set(id, resolveReply));
}

// ---- the page ---------------------------------------------------------------------------------
// Stands in for the web view: calls go to /invoke, completions, events and reloads come from /events.
const shim = `(() => {
  const listeners = new Map();
  const emit = (id, obj) => (listeners.get(id) || []).forEach((fn) => fn(obj));
  window.__JUCE__ = { initialisationData: { __juce__functions: ["invoke"] }, backend: {
    addEventListener(id, fn) { (listeners.get(id) || listeners.set(id, []).get(id)).push(fn); return [id, fn]; },
    removeEventListener([id, fn]) { listeners.set(id, (listeners.get(id) || []).filter((f) => f !== fn)); },
    emitEvent(id, obj) {
      if (id !== "__juce__invoke") return;
      fetch("/invoke", { method: "POST", body: JSON.stringify(obj.params) })
        .then((r) => r.text()).then((result) => emit("__juce__complete", { promiseId: obj.resultId, result }));
    } } };
  const events = new EventSource("/events");
  events.onmessage = (e) => { const m = JSON.parse(e.data); if (m.reload) location.reload(); else emit(m.event, m.payload); };
})();`;

let page = "";
async function rebuild() {
  try {
    const { html, script } = await buildPage({ debug: true });
    // The stand-in and the calls it makes to this server are allowed in development only.
    const policy = pagePolicy([scriptHash(script), scriptHash(shim)]).replace("connect-src 'none'", "connect-src 'self'");
    page = html
      .replace(
        /<meta http-equiv="Content-Security-Policy" content="[^"]*">/,
        `<meta http-equiv="Content-Security-Policy" content="${policy}">`,
      )
      .replace("<script>", () => `<script>${shim}</script>\n<script>`);
    for (const send of listeners) send({ reload: true });
    console.log(`dev: page built (${new Date().toLocaleTimeString()})`);
  } catch (e) {
    console.error(`dev: the page did not build: ${e.message}`);
  }
}
await rebuild();
let timer = null;
for (const folder of ["src", "index.html"]) {
  watch(join(root, folder), { recursive: true }, () => {
    clearTimeout(timer);
    timer = setTimeout(rebuild, 100);
  });
}

createServer(async (req, res) => {
  if (req.method === "POST" && req.url === "/invoke") {
    let body = "";
    for await (const chunk of req) body += chunk;
    const [method, payload] = JSON.parse(body);
    res.end(await invoke(String(method), String(payload)));
  } else if (req.url === "/events") {
    res.writeHead(200, { "Content-Type": "text/event-stream", "Cache-Control": "no-store" });
    const send = (m) => res.write(`data: ${JSON.stringify(m)}\n\n`);
    listeners.add(send);
    req.on("close", () => listeners.delete(send));
  } else if (req.url === "/") {
    res.writeHead(200, { "Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store" });
    res.end(page);
  } else {
    res.writeHead(404).end();
  }
}).listen(port, "127.0.0.1", () => console.log(`dev: http://127.0.0.1:${port}/ (data in ${dataHome})`));
