import type { Model } from "../../api";
import { modelsText } from "../../strings";

const GIB = 1024 ** 3;

export interface MemoryFilter {
  id: string;
  label: string;
  shows(model: Model): boolean;
}

// 16 and 24 are exact: a model between the steps (12 GiB, say) shows under no memory chip.
export const MEMORY_FILTERS: readonly MemoryFilter[] = [
  { id: "all", label: modelsText.filterAll, shows: () => true },
  { id: "installed", label: modelsText.filterInstalled, shows: (model) => model.installed },
  { id: "8", label: modelsText.filter8, shows: (model) => model.min_memory <= 8 * GIB },
  { id: "16", label: modelsText.filter16, shows: (model) => model.min_memory === 16 * GIB },
  { id: "24", label: modelsText.filter24, shows: (model) => model.min_memory === 24 * GIB },
  { id: "32", label: modelsText.filter32, shows: (model) => model.min_memory >= 32 * GIB },
];
