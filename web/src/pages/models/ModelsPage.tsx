import { ShieldCheck } from "lucide-react";
import { useState } from "react";
import type { Model } from "../../api";
import { catalogModels } from "../../helpers/modelFacts";
import { useModelList, useModelStore } from "../../stores";
import { modelsText } from "../../strings";
import { ModelAction } from "./ModelAction";
import { ModelRow } from "./ModelRow";
import { MEMORY_FILTERS } from "./memoryFilters";

// The store keeps the texts of failed downloads and deletes in `error`,
// which the page shows; the rejections themselves carry nothing more.
const drop = () => undefined;

export function ModelsPage() {
  const models = useModelStore((state) => state.models);
  const error = useModelStore((state) => state.error);
  const [memoryFilter, setMemoryFilter] = useState("all");

  useModelList();

  const catalog = catalogModels(models);
  const chip = MEMORY_FILTERS.find((filter) => filter.id === memoryFilter) ?? MEMORY_FILTERS[0];
  const shown = catalog.filter((model) => chip.shows(model));

  const remove = (model: Model) => {
    if (!window.confirm(modelsText.confirmDelete(model.name))) return;
    useModelStore.getState().remove(model.id).catch(drop);
  };

  return (
    <div className="content-page models-page">
      <header className="page-header model-page-header">
        <h1>{modelsText.heading}</h1>
        <p>{modelsText.line}</p>
        <span className="catalog-count">{modelsText.catalogCount(catalog.length)}</span>
      </header>
      <div className="model-filters" aria-label={modelsText.filtersLabel}>
        {MEMORY_FILTERS.map((filter) => (
          <button
            key={filter.id}
            type="button"
            className={filter.id === memoryFilter ? "active" : undefined}
            onClick={() => setMemoryFilter(filter.id)}
          >
            {filter.label}
          </button>
        ))}
      </div>
      {error && <div className="page-error">{error}</div>}
      <div className="model-list">
        {shown.length === 0 ? (
          <div className="model-empty">{modelsText.empty}</div>
        ) : (
          shown.map((model) => (
            <ModelRow
              key={model.id}
              model={model}
              action={
                <ModelAction
                  model={model}
                  onDownload={() => useModelStore.getState().download(model.id).catch(drop)}
                  onCancel={() => useModelStore.getState().cancelDownload(model.id)}
                  onDelete={() => remove(model)}
                />
              }
            />
          ))
        )}
      </div>
      <div className="privacy-strip">
        <ShieldCheck size={16} />
        {modelsText.privacy}
      </div>
    </div>
  );
}
