import type { Model } from "../api/types";

/** A catalogue record with plain values; tests give only the fields they look at. */
export function model(fields: Partial<Model> = {}): Model {
  return {
    id: "m",
    name: "M",
    provider: "Qwen",
    parameters: "4B",
    quantization: "Q4_K_M",
    tier: "balanced",
    recommendation: "",
    capabilities: [],
    supports_image: false,
    vision_installed: false,
    source: "",
    recommended: true,
    description: "",
    filename: "m.gguf",
    size: 1000,
    min_memory: 0,
    context_length: 8192,
    license: "",
    installed: false,
    ...fields,
  };
}
