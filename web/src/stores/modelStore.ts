// The model catalogue with its install state, and the one running download:
// its progress, bytes, smoothed speed and the means to cancel it.
import { create } from "zustand";
import { apiDeleteModel, apiListModels, apiPullModel, apiPullVision } from "../api";
import type { Model, OnProgress } from "../api";
import { runtimeText, storeText } from "../strings";
import { clock } from "./clock";
import { failureText } from "./failureText";
import { latestPerFrame } from "./latestPerFrame";

export interface ModelStore {
  models: Model[];
  loading: boolean;
  initialized: boolean;
  /** A refresh has succeeded: `models` is the runtime's list, not the empty one of the start. */
  loaded: boolean;
  error: string | null;
  activeDownloadId: string | null;

  /** Loads the list; a call while a load runs shares it. */
  refresh(): Promise<void>;
  download(modelId: string): Promise<void>;
  downloadVision(modelId: string): Promise<void>;
  cancelDownload(modelId: string): void;
  remove(modelId: string): Promise<void>;
  clearError(): void;
}

type Pull = (modelId: string, signal: AbortSignal, onProgress: OnProgress) => Promise<void>;

/** Weight of the speed so far against a new measurement. */
const SPEED_KEEP = 0.7;
/**
 * The shortest time a speed is measured over. Events come in bursts, several
 * lines of one read handled microseconds apart; measured one by one on the
 * page's fine clock they would show rates of gigabytes a second.
 */
const SPEED_WINDOW_MS = 250;

/**
 * How long a load of the list may wait for the runtime. A runtime that hangs
 * would otherwise hold every view that waits for the list, and every retry,
 * which shares the load in flight, for as long as the request hangs.
 */
const LIST_WAIT_MS = 10_000;

/** The runtime's list, or the connection failure once it has not come within the bound. */
function listWithinBound(): Promise<Model[]> {
  const controller = new AbortController();
  return new Promise<Model[]>((resolve, reject) => {
    const timer = setTimeout(() => {
      reject(new Error(runtimeText.connectFailed));
      // Frees the connection; the hung request's own failure comes too late to count.
      controller.abort();
    }, LIST_WAIT_MS);
    apiListModels(controller.signal)
      .then(resolve, reject)
      .finally(() => clearTimeout(timer));
  });
}

export const useModelStore = create<ModelStore>()((set, get) => {
  // The abort controller of each running download, outside the store's
  // state: changing it redraws nothing.
  const downloadControllers = new Map<string, AbortController>();
  // The load in flight, which every caller of refresh meanwhile waits for.
  let listing: Promise<void> | null = null;

  // Every change of one record maps over the models as they are at that
  // moment, so a refresh in between neither loses nor revives a download.
  const patched = (models: Model[], modelId: string, patch: Partial<Model>) =>
    models.map((model) => (model.id === modelId ? { ...model, ...patch } : model));

  async function runDownload(
    modelId: string,
    pull: Pull,
    busyText: (name: string) => string,
  ): Promise<void> {
    const { activeDownloadId, models } = get();
    if (activeDownloadId !== null && activeDownloadId !== modelId) {
      const running = models.find((model) => model.id === activeDownloadId);
      const text = busyText(running?.name ?? storeText.anotherModel);
      set({ error: text });
      throw new Error(text);
    }
    if (activeDownloadId === modelId) return;

    const controller = new AbortController();
    downloadControllers.set(modelId, controller);
    let lastCompleted: number | null = null;
    let lastTime = clock.now();
    let speed = 0;

    set((state) => ({
      activeDownloadId: modelId,
      error: null,
      models: patched(state.models, modelId, { downloading: true, download_progress: 0 }),
    }));
    // Every line is taken as it comes; the row shows the newest once a frame.
    const shown = latestPerFrame<Partial<Model>>((figures) =>
      set((state) => ({ models: patched(state.models, modelId, figures) })),
    );
    try {
      try {
        await pull(modelId, controller.signal, (percent, completed, total) => {
          const now = clock.now();
          if (lastCompleted === null || completed < lastCompleted) {
            // The first count, or one that went back: the next measure starts here.
            lastCompleted = completed;
            lastTime = now;
          } else if (now - lastTime >= SPEED_WINDOW_MS) {
            const momentary = (completed - lastCompleted) / ((now - lastTime) / 1000);
            speed = speed > 0 ? SPEED_KEEP * speed + (1 - SPEED_KEEP) * momentary : momentary;
            lastCompleted = completed;
            lastTime = now;
          }
          shown.offer({
            downloading: true,
            download_progress: percent,
            download_completed: completed,
            download_total: total,
            download_speed: speed,
          });
        });
        shown.flush();
        // A fresh list: the install flags are the runtime's, the client fields gone.
        const fresh = await apiListModels();
        set({ models: fresh, activeDownloadId: null });
      } catch (failure) {
        shown.flush();
        set((state) => ({
          ...(controller.signal.aborted ? {} : { error: failureText(failure) }),
          activeDownloadId: null,
          models: patched(state.models, modelId, { downloading: false }),
        }));
        throw failure;
      }
    } finally {
      downloadControllers.delete(modelId);
    }
  }

  async function list(): Promise<void> {
    set({ loading: true, error: null });
    let listed: Model[];
    try {
      listed = await listWithinBound();
    } catch (failure) {
      set({ loading: false, initialized: true, error: failureText(failure) });
      return;
    }
    const current = new Map(get().models.map((model) => [model.id, model]));
    const models = listed.map((model) => {
      const known = current.get(model.id);
      // Bytes and speed of a running download come back with its next event.
      return known?.downloading
        ? { ...model, downloading: true, download_progress: known.download_progress }
        : model;
    });
    set({ models, loading: false, initialized: true, loaded: true });
  }

  return {
    models: [],
    loading: false,
    initialized: false,
    loaded: false,
    error: null,
    activeDownloadId: null,

    refresh() {
      listing ??= list().finally(() => {
        listing = null;
      });
      return listing;
    },

    download(modelId) {
      return runDownload(modelId, apiPullModel, storeText.modelDownloadBusy);
    },

    downloadVision(modelId) {
      return runDownload(modelId, apiPullVision, storeText.visionDownloadBusy);
    },

    cancelDownload(modelId) {
      downloadControllers.get(modelId)?.abort();
    },

    async remove(modelId) {
      set({ error: null });
      try {
        await apiDeleteModel(modelId);
      } catch (failure) {
        set({ error: failureText(failure) });
        throw failure;
      }
      // A load that left before the delete may still list the model.
      await listing;
      await get().refresh();
    },

    clearError() {
      set({ error: null });
    },
  };
});
