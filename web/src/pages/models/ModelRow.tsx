import { Check } from "lucide-react";
import type { ReactNode } from "react";
import type { Model } from "../../api";
import { providerSymbol } from "../../helpers/modelFacts";
import { modelsText } from "../../strings";
import { ModelSpecs } from "./ModelSpecs";

export function ModelRow({ model, action }: { model: Model; action: ReactNode }) {
  return (
    <article className={`model-row tier-${model.tier}`}>
      <div className="model-symbol">{providerSymbol(model.provider)}</div>
      <div className="model-main">
        <div className="model-name-line">
          <h2>{model.name}</h2>
          <span className="recommendation-badge">{model.recommendation}</span>
          {model.installed && (
            <span className="installed-badge">
              <Check size={12} />
              {modelsText.installedBadge}
            </span>
          )}
        </div>
        <p>{model.description}</p>
        <div className="capability-list">
          {model.capabilities.map((capability) => (
            <span key={capability}>{capability}</span>
          ))}
        </div>
        <div className="model-source">
          {model.source} · {model.license}
        </div>
      </div>
      <ModelSpecs model={model} />
      <div className="model-action">{action}</div>
    </article>
  );
}
