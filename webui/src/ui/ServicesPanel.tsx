// Connecting model services: which service, its key (typed once, then only ever in the system's
// key store), its model, and a connection test that says in plain words what is wrong.

import { useEffect, useRef, useState } from "preact/hooks";
import type { AppModel } from "../state/appModel";
import { Sheet } from "./Sheet";
import { serviceKindLabels, serviceKinds, type ServiceEntry } from "../state/settings";
import type { ServiceKind } from "../services";

export function ServicesPanel({ model }: { model: AppModel }) {
  const settings = model.settings.value;
  const [selectedId, setSelectedId] = useState<string | null>(settings.activeServiceId);
  const selected = settings.services.find((s) => s.id === selectedId) ?? settings.services[0] ?? null;
  const close = () => (model.servicesOpen.value = false);
  // Removing the last service leaves the list of kinds: the focus goes to the first of them.
  useEffect(() => {
    if (selected === null && document.activeElement === document.body) document.querySelector<HTMLElement>(".kind-grid button")?.focus();
  }, [selected === null]);
  return (
    <Sheet id="services" title="Model services" class="services" initialFocus="first" onClose={close}>
      <div class={selected === null ? "services-body empty" : "services-body"}>
        {selected !== null && (
          <nav class="service-list" aria-label="Your services">
            {settings.services.map((s) => (
              <button
                key={s.id}
                type="button"
                class={s.id === selected?.id ? "service-item selected" : "service-item"}
                aria-current={s.id === selected?.id}
                onClick={() => setSelectedId(s.id)}
              >
                <span class="service-name" title={s.label}>
                  {s.label}
                </span>
                <span class="service-model" title={s.model}>
                  {s.id === settings.activeServiceId ? "● in use · " : ""}
                  {s.model || "no model yet"}
                </span>
              </button>
            ))}
            <AddService onAdd={(kind) => setSelectedId(model.addService(kind).id)} />
          </nav>
        )}
        {selected === null ? (
          <div class="service-start">
            <p>Choose where the music comes from. You bring your own key; a server on this computer (Ollama, LM Studio) needs none.</p>
            <div class="kind-grid">
              {serviceKinds.map((k) => (
                <button key={k} type="button" class="secondary kind" onClick={() => setSelectedId(model.addService(k).id)}>
                  {serviceKindLabels[k]}
                </button>
              ))}
            </div>
          </div>
        ) : (
          <ServiceEditor key={selected.id} model={model} service={selected} />
        )}
      </div>
    </Sheet>
  );
}

function AddService({ onAdd }: { onAdd: (kind: ServiceKind) => void }) {
  return (
    <label class="add-service">
      <span>Add a service</span>
      <select
        aria-label="Add a service"
        value=""
        onChange={(e) => {
          const kind = (e.target as HTMLSelectElement).value as ServiceKind;
          if (kind !== ("" as ServiceKind)) onAdd(kind);
          (e.target as HTMLSelectElement).value = "";
        }}
      >
        <option value="">Choose…</option>
        {serviceKinds.map((k) => (
          <option key={k} value={k}>
            {serviceKindLabels[k]}
          </option>
        ))}
      </select>
    </label>
  );
}

function ServiceEditor({ model, service }: { model: AppModel; service: ServiceEntry }) {
  const keyField = useRef<HTMLInputElement>(null);
  const form = useRef<HTMLFormElement>(null);
  // A service just added, or one left after removing another, replaces the button that had the
  // focus: the focus goes to its first field rather than falling to the page.
  useEffect(() => {
    if (document.activeElement === null || document.activeElement === document.body)
      form.current?.querySelector<HTMLElement>("input")?.focus();
  }, []);
  const [busy, setBusy] = useState(false);
  /** The key field holds a key not saved yet (its value stays in the field, never in state). */
  const [typed, setTyped] = useState(false);
  const keyName = model.keyNameFor(service);
  const saved = keyName !== null && model.savedKeys.value.has(keyName);
  const models = model.models.value[service.id] ?? [];
  const check = model.connection.value?.serviceId === service.id ? model.connection.value : null;
  const inUse = model.settings.value.activeServiceId === service.id;

  const saveKey = async () => {
    const field = keyField.current;
    if (field === null) return;
    const value = field.value;
    // The field is cleared before the key leaves the page, so nothing here holds it afterwards.
    field.value = "";
    setTyped(false);
    setBusy(true);
    await model.saveKey(service, value);
    setBusy(false);
  };

  return (
    <form ref={form} class="service-editor" onSubmit={(e) => e.preventDefault()} aria-label={`${service.label} settings`}>
      <label class="field-label" for="svc-label">
        Name
      </label>
      {/* The fields keep what is typed as it is typed: a redraw while typing (a key check coming
          back) would otherwise put back the value from before. */}
      <input
        id="svc-label"
        type="text"
        value={service.label}
        onInput={(e) => model.updateService(service.id, { label: (e.target as HTMLInputElement).value })}
      />
      {service.kind === "compatible" && (
        <>
          <label class="field-label" for="svc-url">
            Server address
          </label>
          <input
            id="svc-url"
            type="url"
            spellcheck={false}
            placeholder="http://localhost:11434/v1"
            value={service.baseUrl}
            onInput={(e) => model.updateService(service.id, { baseUrl: (e.target as HTMLInputElement).value.trim() })}
          />
        </>
      )}
      <label class="field-label" for="svc-key">
        API key <span class={saved ? "badge ok" : "badge"}>{saved ? "saved" : "none saved"}</span>
      </label>
      <div class="row">
        <input
          id="svc-key"
          ref={keyField}
          type="password"
          autocomplete="off"
          spellcheck={false}
          placeholder={
            saved ? "Type a new key to replace it" : service.kind === "compatible" ? "Optional for a local server" : "Paste your key"
          }
          onInput={(e) => setTyped((e.target as HTMLInputElement).value.trim() !== "")}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              void saveKey();
            }
          }}
        />
        <button type="button" class="secondary" disabled={busy} onClick={() => void saveKey()}>
          Save key
        </button>
        {saved && (
          <button type="button" class="secondary" onClick={() => void model.deleteKey(service)}>
            Remove
          </button>
        )}
      </div>
      <label class="field-label" for="svc-model">
        Model
      </label>
      <div class="row">
        <input
          id="svc-model"
          type="text"
          list={`models-${service.id}`}
          spellcheck={false}
          placeholder="Type a model id or list them"
          value={service.model}
          onInput={(e) => model.updateService(service.id, { model: (e.target as HTMLInputElement).value.trim() })}
        />
        <datalist id={`models-${service.id}`}>
          {models.map((m) => (
            <option key={m} value={m} />
          ))}
        </datalist>
        <button type="button" class="secondary" onClick={() => void model.testConnection(service)}>
          List models
        </button>
      </div>
      {models.length > 0 && (
        <select
          aria-label="Available models"
          size={Math.min(6, models.length)}
          class="model-list"
          value={service.model}
          onChange={(e) => model.updateService(service.id, { model: (e.target as HTMLSelectElement).value })}
        >
          {models.map((m) => (
            <option key={m} value={m} title={m}>
              {m}
            </option>
          ))}
        </select>
      )}
      <div class="row actions">
        <button
          type="button"
          class="secondary"
          title="Lists the service's models with the saved key; a typed key is tested once it is saved"
          onClick={() => void model.testConnection(service, typed)}
        >
          {saved ? "Test the saved key" : "Test connection"}
        </button>
        <button type="button" class="primary" disabled={inUse} onClick={() => model.useService(service.id)}>
          {inUse ? "In use" : "Use this service"}
        </button>
        <button type="button" class="link danger" onClick={() => model.removeService(service.id)}>
          Remove service
        </button>
      </div>
      {check !== null && (
        <p class={`check ${check.state}`} role="status">
          {check.text}
        </p>
      )}
    </form>
  );
}
