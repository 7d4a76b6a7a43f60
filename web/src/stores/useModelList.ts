// The model list for a view that shows it: loaded when the view mounts,
// unless it is already, and, while it could not be loaded, asked for again
// every few seconds, so that a runtime that was slow to start or failing is
// noticed once it is back.
import { useEffect } from "react";
import { useModelStore } from "./modelStore";

const RETRY_MS = 2000;

export function useModelList(): void {
  const failed = useModelStore((state) => state.initialized && !state.loaded && !state.loading);

  useEffect(() => {
    const store = useModelStore.getState();
    if (!store.loaded) void store.refresh();
  }, []);

  useEffect(() => {
    if (!failed) return;
    const timer = setTimeout(() => void useModelStore.getState().refresh(), RETRY_MS);
    return () => clearTimeout(timer);
  }, [failed]);
}
