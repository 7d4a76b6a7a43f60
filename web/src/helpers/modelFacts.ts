// Small facts about catalogue models that the models page, the chat page and
// the model picker read the same way.
import type { Model } from "../api";

/** What a full download fetches: the model file, and the image component when it has one. */
export function fullDownloadSize(model: Model): number {
  return model.size + (supportsImage(model) ? (model.vision_size ?? 0) : 0);
}

/** The letter drawn in a model's symbol. */
export function providerSymbol(provider: string): string {
  if (provider === "DeepSeek") return "D";
  if (provider === "Google") return "G";
  return "Q";
}

/** The models offered to the user: the recommended ones and whatever is installed, in list order. */
export function catalogModels(models: Model[]): Model[] {
  return models.filter((model) => model.recommended || model.installed);
}

/** The model reads images; none reads none. */
export function supportsImage(model: Model | null | undefined): model is Model {
  return model?.supports_image === true;
}
