import { fileKind, TEXT_PREVIEW_BYTES, TEXT_PREVIEW_KINDS } from "./attachmentRules";

/** The beginning of a text or code file as the composer shows it; none for other kinds. */
export async function readTextPreview(file: File): Promise<string | undefined> {
  if (!(TEXT_PREVIEW_KINDS as readonly string[]).includes(fileKind(file.name))) return undefined;
  const head = await file.slice(0, TEXT_PREVIEW_BYTES).arrayBuffer();
  // Not fatal: a character cut at the end becomes a replacement character.
  const text = new TextDecoder().decode(head).replaceAll("\0", "").trim();
  return text === "" ? undefined : text;
}
