// The fallback for servers without structured output: the schema goes into the instructions.

/** The sentence and schema appended to the system text when no structured output is asked for. */
export function plainJsonInstruction(schema: { [key: string]: unknown }): string {
  return (
    "Answer with exactly one JSON object and nothing else: no prose, no explanation, no code fences. " +
    "It must match this JSON Schema:\n" +
    JSON.stringify(schema)
  );
}
