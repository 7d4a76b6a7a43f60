import { CircleCheck, Download, Trash2, X } from "lucide-react";
import type { Model } from "../../api";
import { formatBytes } from "../../helpers/formatBytes";
import { fullDownloadSize, supportsImage } from "../../helpers/modelFacts";
import { clampPercent } from "../../helpers/percent";
import { modelsText } from "../../strings";

interface ModelActionProps {
  model: Model;
  onDownload(): void;
  onCancel(): void;
  onDelete(): void;
}

function DownloadState({ model, onCancel }: { model: Model; onCancel(): void }) {
  // The runtime's percent can pass 100; the bar and its number stop there.
  const percent = clampPercent(model.download_progress);
  const total = model.download_total ? model.download_total : fullDownloadSize(model);
  const speed = model.download_speed ?? 0;
  return (
    <div className="model-download-state">
      <div>
        {modelsText.downloading}
        <strong>{modelsText.percent(percent)}</strong>
      </div>
      <div className="progress">
        <span style={{ width: `${percent}%` }} />
      </div>
      <div className="model-download-meta">
        <span>
          {modelsText.completedOfTotal(
            formatBytes(model.download_completed ?? 0),
            formatBytes(total),
          )}
        </span>
        <span>{speed !== 0 ? modelsText.speed(formatBytes(speed)) : modelsText.connecting}</span>
      </div>
      <button type="button" className="button ghost" onClick={onCancel}>
        <X size={14} />
        {modelsText.cancel}
      </button>
    </div>
  );
}

export function ModelAction({ model, onDownload, onCancel, onDelete }: ModelActionProps) {
  if (model.downloading) return <DownloadState model={model} onCancel={onCancel} />;
  if (model.installed && supportsImage(model) && !model.vision_installed) {
    return (
      <div className="model-completion-actions">
        <span>{modelsText.visionIncomplete}</span>
        <button type="button" className="button primary" onClick={onDownload}>
          <Download size={15} />
          {modelsText.completeVision(formatBytes(model.vision_size ?? 0))}
        </button>
        <button
          type="button"
          className="model-delete-button"
          title={modelsText.deleteModel}
          onClick={onDelete}
        >
          <Trash2 size={15} />
        </button>
      </div>
    );
  }
  if (model.installed) {
    return (
      <div className="installed-actions">
        <span>
          <CircleCheck size={16} />
          {modelsText.selectableInChat}
        </span>
        <button type="button" title={modelsText.deleteModel} onClick={onDelete}>
          <Trash2 size={15} />
        </button>
      </div>
    );
  }
  return (
    <button type="button" className="button primary model-download-button" onClick={onDownload}>
      <Download size={15} />
      {modelsText.download(formatBytes(fullDownloadSize(model)))}
    </button>
  );
}
