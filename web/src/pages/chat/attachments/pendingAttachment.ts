// One file in the composer, and the records it becomes when it is sent.
import type { Attachment, AttachmentUpload } from "../../../api";
import { imageMediaType } from "./attachmentRules";
import { readFileBase64 } from "./readFileBase64";

export interface PendingAttachment {
  id: string;
  file: File;
  kind: "image" | "document";
  /** Images only: the object URL of the thumbnails and the viewer. */
  previewUrl?: string;
  /** A document from the desktop picker: the picker's base64 content. */
  data?: string;
  /** Documents only: the beginning of a text or code file. */
  textPreview?: string;
}

function mediaType(attachment: PendingAttachment): string {
  if (attachment.kind === "image") return imageMediaType(attachment.file);
  return attachment.file.type || "application/octet-stream";
}

/** What the runtime receives for one attachment; reads the file unless the picker gave its content. */
export async function attachmentUpload(attachment: PendingAttachment): Promise<AttachmentUpload> {
  return {
    name: attachment.file.name,
    media_type: mediaType(attachment),
    data: attachment.data ?? (await readFileBase64(attachment.file)),
  };
}

/** The attachment of the message the page shows before the runtime has stored it. */
export function sentAttachment(attachment: PendingAttachment): Attachment {
  return {
    name: attachment.file.name,
    media_type: mediaType(attachment),
    size: attachment.file.size,
    kind: attachment.kind,
    ...(attachment.previewUrl === undefined ? {} : { preview_url: attachment.previewUrl }),
  };
}
