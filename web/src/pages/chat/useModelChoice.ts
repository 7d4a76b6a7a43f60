// The model the composer sends to: the user's choice, kept across visits.
import { useCallback, useState } from "react";
import { useModelList, useModelStore } from "../../stores";

const SELECTED_MODEL_KEY = "kesto.selected_model";

function storedModelId(): string {
  try {
    return localStorage.getItem(SELECTED_MODEL_KEY) ?? "";
  } catch {
    return "";
  }
}

function storeModelId(modelId: string): void {
  try {
    if (modelId === "") localStorage.removeItem(SELECTED_MODEL_KEY);
    else localStorage.setItem(SELECTED_MODEL_KEY, modelId);
  } catch {
    // Without storage the choice lasts as long as the page.
  }
}

export function useModelChoice() {
  const models = useModelStore((state) => state.models);
  const [selectedModelId, setSelectedModelId] = useState(storedModelId);
  useModelList();

  /** Takes the choice, and keeps it for the next visit. */
  const choose = useCallback((modelId: string) => {
    setSelectedModelId(modelId);
    storeModelId(modelId);
  }, []);

  return {
    models,
    selectedModelId,
    /** The chosen model when it is installed. */
    selectedModel: models.find((model) => model.id === selectedModelId && model.installed) ?? null,
    anyInstalled: models.some((model) => model.installed),
    choose,
  };
}
