// Which files the composer takes, and the checks a new list of files passes
// before anything of it is added. The runtime checks every file again when the
// message is sent; these checks only spare the user a refused send.
import type { Model } from "../../../api";
import { supportsImage } from "../../../helpers/modelFacts";
import { attachmentText } from "../../../strings";

export const MAX_ATTACHMENTS = 6;
export const MAX_ATTACHMENT_BYTES = 20 * 1024 * 1024;
export const MAX_TOTAL_ATTACHMENT_BYTES = 40 * 1024 * 1024;
export const TEXT_PREVIEW_BYTES = 12 * 1024;

export const IMAGE_MEDIA_TYPES = ["image/png", "image/jpeg", "image/webp", "image/gif"] as const;
export const IMAGE_KINDS = ["png", "jpg", "jpeg", "webp", "gif"] as const;

// prettier-ignore
export const TEXT_PREVIEW_KINDS = [
  "txt", "md", "markdown", "csv", "tsv", "json", "jsonl", "xml", "yaml", "yml", "toml", "ini",
  "conf", "log", "sql", "html", "htm", "css", "scss", "less", "js", "jsx", "ts", "tsx", "vue",
  "svelte", "py", "go", "rs", "java", "kt", "kts", "c", "h", "cpp", "hpp", "cs", "php", "rb",
  "swift", "sh", "bash", "zsh", "fish", "ps1", "env", "gitignore", "dockerfile", "makefile",
] as const;

// The preview kinds up to dockerfile, the office and PDF kinds, then makefile:
// the order the file input's filter lists them in.
const DOCUMENT_KINDS = [
  ...TEXT_PREVIEW_KINDS.slice(0, TEXT_PREVIEW_KINDS.indexOf("makefile")),
  "pdf",
  "docx",
  "xlsx",
  "pptx",
  "makefile",
] as const;

export const ATTACHMENT_ACCEPT = [
  ...DOCUMENT_KINDS.map((kind) => `.${kind}`),
  ...IMAGE_MEDIA_TYPES,
].join(",");

const has = (list: readonly string[], value: string) => list.includes(value);

/** The text after the last "." of a name in lower case; the whole name without one. */
export function fileKind(name: string): string {
  const dot = name.lastIndexOf(".");
  return (dot === -1 ? name : name.slice(dot + 1)).toLowerCase();
}

export function isImageFile(file: File): boolean {
  return file.type.startsWith("image/") || has(IMAGE_KINDS, fileKind(file.name));
}

const IMAGE_MEDIA_TYPE_BY_KIND: Record<string, string> = {
  png: "image/png",
  jpg: "image/jpeg",
  jpeg: "image/jpeg",
  webp: "image/webp",
  gif: "image/gif",
};

/**
 * The media type an image travels with. Some systems give a picked file no
 * type, or a generic one; the runtime tells an image by its type alone, so
 * such a file goes with the type of its kind.
 */
export function imageMediaType(file: File): string {
  if (has(IMAGE_MEDIA_TYPES, file.type)) return file.type;
  return IMAGE_MEDIA_TYPE_BY_KIND[fileKind(file.name)] ?? file.type;
}

export interface AttachmentCheck {
  /** Files already in the composer. */
  pending: readonly { file: File }[];
  added: readonly File[];
  /** The selected model, or none. */
  model: Model | null;
}

/** The refusal text for a new list of files, or null when all of it may be added. */
export function refuseNewFiles({ pending, added, model }: AttachmentCheck): string | null {
  if (pending.length + added.length > MAX_ATTACHMENTS) {
    return attachmentText.tooMany(MAX_ATTACHMENTS);
  }
  if (added.some((file) => file.size > MAX_ATTACHMENT_BYTES)) return attachmentText.fileTooLarge;
  const total = [...pending.map((p) => p.file), ...added].reduce((sum, f) => sum + f.size, 0);
  if (total > MAX_TOTAL_ATTACHMENT_BYTES) return attachmentText.totalTooLarge;

  const images = added.filter(isImageFile);
  if (images.length > 0) {
    const unsupported = (file: File) =>
      !has(IMAGE_MEDIA_TYPES, file.type) && !has(IMAGE_KINDS, fileKind(file.name));
    if (images.some(unsupported)) return attachmentText.imageFormat;
    if (!supportsImage(model)) return attachmentText.modelLacksImages;
    if (!model.vision_installed) return attachmentText.visionMissing(model.name);
  }
  const documents = added.filter((file) => !isImageFile(file));
  if (documents.some((file) => !has(DOCUMENT_KINDS, fileKind(file.name)))) {
    return attachmentText.unsupportedFormat;
  }
  return null;
}
