import { Check, ChevronDown, Download, SlidersHorizontal, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useNavigate } from "react-router";
import type { Model } from "../../api";
import { formatBytes } from "../../helpers/formatBytes";
import { catalogModels, fullDownloadSize, providerSymbol } from "../../helpers/modelFacts";
import { clampPercent } from "../../helpers/percent";
import { useModelList, useModelStore } from "../../stores";
import { appText, pickerText } from "../../strings";

interface ComposerModelPickerProps {
  selectedId: string;
  onSelect(modelId: string): void;
  disabled: boolean;
}

const modelSpecLine = (model: Model) =>
  [model.parameters, model.quantization, formatBytes(fullDownloadSize(model))].join(
    appText.separator,
  );

function ModelTitle({ model }: { model: Model }) {
  return (
    <strong>
      {model.name}
      {model.recommendation !== "" && <em>{model.recommendation}</em>}
    </strong>
  );
}

/** The model button of the composer and its menu of installed and downloadable models. */
export function ComposerModelPicker({ selectedId, onSelect, disabled }: ComposerModelPickerProps) {
  const models = useModelStore((state) => state.models);
  const loaded = useModelStore((state) => state.loaded);
  const error = useModelStore((state) => state.error);
  const refresh = useModelStore((state) => state.refresh);
  const download = useModelStore((state) => state.download);
  const cancelDownload = useModelStore((state) => state.cancelDownload);
  const navigate = useNavigate();
  const [pickerOpen, setPickerOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  // The latest onSelect, for a download that ends after the page drew anew.
  const selectRef = useRef(onSelect);
  selectRef.current = onSelect;

  useModelList();

  useEffect(() => {
    if (!pickerOpen) return;
    const onMouseDown = (event: MouseEvent) => {
      if (event.target instanceof Node && root.current?.contains(event.target)) return;
      setPickerOpen(false);
    };
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === "Escape") setPickerOpen(false);
    };
    document.addEventListener("mousedown", onMouseDown);
    document.addEventListener("keydown", onKeyDown);
    return () => {
      document.removeEventListener("mousedown", onMouseDown);
      document.removeEventListener("keydown", onKeyDown);
    };
  }, [pickerOpen]);

  async function downloadAndSelect(modelId: string) {
    try {
      await download(modelId);
    } catch {
      // A failure stays in the store's error, which the chat page shows; a cancellation leaves none.
      return;
    }
    selectRef.current(modelId);
    setPickerOpen(false);
  }

  const shown = catalogModels(models);
  const installed = shown.filter((model) => model.installed);
  const downloadable = shown.filter((model) => !model.installed);
  const selected = models.find((model) => model.id === selectedId);

  return (
    <div className="composer-model-picker" ref={root}>
      <button
        type="button"
        className="composer-model-button"
        disabled={disabled}
        aria-haspopup="listbox"
        aria-expanded={pickerOpen}
        onClick={() => {
          // Opening a menu that has no list to show asks for it again.
          if (!pickerOpen && !loaded) void refresh();
          setPickerOpen(!pickerOpen);
        }}
      >
        <span className="model-button-dot" />
        {selected?.name ?? pickerText.chooseModel}
        <ChevronDown size={13} />
      </button>
      {pickerOpen && (
        <div className="model-picker-menu">
          <div className="model-picker-heading">
            <strong>{pickerText.heading}</strong>
            <span>{pickerText.headingNote}</span>
          </div>
          <div className="model-picker-scroll">
            {!loaded && error !== null && <div className="inline-error">{error}</div>}
            {installed.length > 0 && (
              <div className="model-picker-section">
                <div className="model-picker-label">{pickerText.installed}</div>
                {installed.map((model) => {
                  const isSelected = model.id === selectedId;
                  return (
                    <button
                      key={model.id}
                      type="button"
                      role="option"
                      aria-selected={isSelected}
                      className={isSelected ? "model-picker-item selected" : "model-picker-item"}
                      onClick={() => {
                        onSelect(model.id);
                        setPickerOpen(false);
                      }}
                    >
                      <span className="model-picker-symbol">{providerSymbol(model.provider)}</span>
                      <span className="model-picker-copy">
                        <ModelTitle model={model} />
                        <small>{modelSpecLine(model)}</small>
                      </span>
                      {isSelected && <Check size={16} className="model-picker-check" />}
                    </button>
                  );
                })}
              </div>
            )}
            {downloadable.length > 0 && (
              <div className="model-picker-section">
                <div className="model-picker-label">{pickerText.downloadable}</div>
                {downloadable.map((model) => (
                  <div key={model.id} className="model-picker-item downloadable">
                    <span className="model-picker-symbol">{providerSymbol(model.provider)}</span>
                    <span className="model-picker-copy">
                      <ModelTitle model={model} />
                      <small>
                        {pickerText.downloadableSize(
                          formatBytes(fullDownloadSize(model)),
                          formatBytes(model.min_memory),
                        )}
                      </small>
                    </span>
                    {model.downloading === true && (
                      <span className="picker-progress">
                        <i>
                          <b style={{ width: `${clampPercent(model.download_progress)}%` }} />
                        </i>
                        {pickerText.percent(clampPercent(model.download_progress))}
                      </span>
                    )}
                    {model.downloading === true ? (
                      <button
                        type="button"
                        className="picker-icon-button"
                        title={pickerText.cancelDownload}
                        onClick={() => cancelDownload(model.id)}
                      >
                        <X size={15} />
                      </button>
                    ) : (
                      <button
                        type="button"
                        className="picker-download-button"
                        onClick={() => void downloadAndSelect(model.id)}
                      >
                        <Download size={13} />
                        {pickerText.download}
                      </button>
                    )}
                  </div>
                ))}
              </div>
            )}
          </div>
          <button
            type="button"
            className="model-picker-manage"
            onClick={() => {
              setPickerOpen(false);
              navigate("/models");
            }}
          >
            <SlidersHorizontal size={14} />
            {pickerText.manageAll}
          </button>
        </div>
      )}
    </div>
  );
}
