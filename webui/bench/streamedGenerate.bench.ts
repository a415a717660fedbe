// Generate with a model writing at 50 tokens a second after 0.5 s to its first token (the fake
// service paces by the answer's o200k token count), for the 8-bar four-part reference clip:
// from pressing Generate to the first note on the roll, to the first sound when Play is pressed
// at that moment, and to the whole clip landed. Streamed in the compact form, against the
// buffered request with the same compact answer and with the older named-field form pretty-printed
// (what a model answered before). Figures, never assertions.
//   QUARVEL_PAGE_HOST=… QUARVEL_PAGE=… scripts/test-env.sh npm run bench -- streamedGenerate   (from webui/)
import { encode } from "gpt-tokenizer/encoding/o200k_base";

import { startFakeModelServices } from "../e2e/fakes";
import { openPage, pollUntil, startPageHost } from "../e2e/harness";
import { writeAnswer } from "../src/music/answerFormat";
import { referenceClips } from "../test/music/referenceClips";

/** 50 unless QUARVEL_BENCH_TOKENS_PER_SECOND says otherwise (a quicker look). */
const tokensPerSecond = Number(process.env["QUARVEL_BENCH_TOKENS_PER_SECOND"] ?? 50);
const firstTokenMs = 500;
const pop = referenceClips[0]!.clip;
const popNotes = pop.tracks.reduce((n, t) => n + t.notes.length, 0);

interface Figures {
  firstNote: number;
  firstSound: number;
  whole: number;
}

async function run(text: string, streamed: boolean): Promise<Figures> {
  const service = await startFakeModelServices();
  // A model writing for minutes: the page waits that long for its request's answer.
  const host = await startPageHost({ answerTimeoutMs: 600_000 });
  try {
    await host.invoke("storage.write", {
      key: "quarvel-settings",
      value: {
        services: [{ id: "b", kind: "compatible", label: "Bench", baseUrl: service.urls.openai, model: "llama3.1:8b" }],
        activeServiceId: "b",
        // One answer, straight onto the roll (more would go onto the variation cards).
        variations: 1,
      },
    });
    // Buffered: the server refuses to stream, and its whole answer comes when a model writing at
    // this rate would be done.
    service.setStreaming({ tokensPerSecond, firstTokenMs, paceWhole: true, refuse: !streamed });
    service.queueGenerate({ kind: "text", text }, { kind: "text", text });
    const view = await openPage(host);
    try {
      await view.page.getByLabel("Idea").fill("an 8-bar pop groove with chords, bass, lead and drums");
      const notes = async () => Number(await view.page.locator(".roll canvas").getAttribute("data-notes"));
      const start = performance.now();
      await view.page.getByRole("button", { name: "Generate" }).click();
      const firstNote = await pollUntil(async () => ((await notes()) > 0 ? performance.now() - start : undefined), 400_000, "a note", 5);
      await view.page.getByRole("button", { name: /Play/ }).click();
      const firstSound = await pollUntil(
        async () => ((await host.level()).peak > 1e-4 ? performance.now() - start : undefined),
        30_000,
        "sound",
        5,
      );
      const whole = await pollUntil(
        async () =>
          (await notes()) === popNotes && (await view.page.getByRole("button", { name: /^(Generate|Regenerate)$/ }).count()) === 1
            ? performance.now() - start
            : undefined,
        400_000,
        "the whole clip",
        5,
      );
      return { firstNote, firstSound, whole };
    } finally {
      await view.close();
    }
  } finally {
    await host.close();
    await service.close();
  }
}

const named = JSON.stringify(pop, null, 2);
const compact = writeAnswer(pop);
const s = (ms: number) => `${(ms / 1000).toFixed(2)} s`;
for (const [label, text, streamed] of [
  ["streamed, compact", compact, true],
  ["buffered, compact", compact, false],
  ["buffered, named fields pretty-printed", named, false],
] as const) {
  const f = await run(text, streamed);
  console.log(
    `${label} (${encode(text).length} tokens, ${popNotes} notes, ${tokensPerSecond} tokens/s after ${firstTokenMs} ms): ` +
      `first note on the roll ${s(f.firstNote)}, first sound with Play pressed then ${s(f.firstSound)}, whole clip ${s(f.whole)}`,
  );
}
