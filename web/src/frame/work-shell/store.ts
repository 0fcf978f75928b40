// The work shell store: which service and view fill the window. Every
// operation writes the whole record back and notifies subscribers.
import { readJson, writeJson } from "../storage/local";
import { STORAGE_KEYS } from "../storage/keys";
import { modeOf, normalizeWorkShell, workerBaseOf, type WorkShellState } from "./record";
import { isChatView, isWebService, serviceInfo, serviceOfView, type ServiceId } from "./services";

type Listener = (state: WorkShellState) => void;

export class WorkShellStore {
  private state: WorkShellState;
  private readonly listeners = new Set<Listener>();

  constructor(stored: unknown = readJson<unknown>(STORAGE_KEYS.workShell, null)) {
    this.state = normalizeWorkShell(stored);
  }

  get = (): WorkShellState => this.state;

  subscribe = (listener: Listener): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private commit(next: WorkShellState): void {
    this.state = { ...next, mode: modeOf(next.service) };
    writeJson(STORAGE_KEYS.workShell, this.state);
    for (const listener of [...this.listeners]) listener(this.state);
  }

  setService = (id: string): void => {
    const info = serviceInfo(id);
    if (!info || info.soon) return;
    this.commit({ ...this.state, service: info.id, view: info.view ?? "service" });
  };

  setView = (view: string): void => {
    const owner = serviceOfView(view);
    let service: ServiceId = this.state.service;
    if (owner) service = owner.id;
    else if (isChatView(view)) service = "kavorent";
    else if (!(view === "settings" || (view === "service" && isWebService(service)))) return;
    this.commit({ ...this.state, service, view });
  };

  setMode = (mode: string): void => {
    if (mode === "work") {
      this.setService(this.state.service === "kavorent" ? "worker" : this.state.service);
      return;
    }
    this.setService("kavorent");
  };

  setInnerCollapsed = (flag: boolean): void => {
    this.commit({ ...this.state, innerCollapsed: flag });
  };

  rememberUrl = (service: string, url: string): void => {
    const next = { ...this.state, urls: { ...this.state.urls, [service]: url } };
    if (service === "worker") {
      const base = workerBaseOf(url);
      if (base !== null) next.workerBase = base;
    }
    this.commit(next);
  };
}

let shared: WorkShellStore | undefined;

export function workShellStore(): WorkShellStore {
  shared ??= new WorkShellStore();
  return shared;
}
