import { Box, Cpu, FileText, HardDrive } from "lucide-react";
import type { Model } from "../../api";
import { formatBytes } from "../../helpers/formatBytes";
import { fullDownloadSize } from "../../helpers/modelFacts";
import { modelsText } from "../../strings";

export function ModelSpecs({ model }: { model: Model }) {
  return (
    <div className="model-specs">
      <span>
        <HardDrive size={14} />
        <strong>{formatBytes(fullDownloadSize(model))}</strong>
        <small>{modelsText.fullDownload}</small>
      </span>
      <span>
        <Cpu size={14} />
        <strong>{formatBytes(model.min_memory)}</strong>
        <small>{modelsText.suggestedMemory}</small>
      </span>
      <span>
        <Box size={14} />
        <strong>{model.parameters}</strong>
        <small>{model.quantization}</small>
      </span>
      <span>
        <FileText size={14} />
        <strong>{modelsText.contextK(model.context_length / 1024)}</strong>
        <small>{modelsText.defaultContext}</small>
      </span>
    </div>
  );
}
