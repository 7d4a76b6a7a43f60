import { FileText, Maximize2 } from "lucide-react";
import { useState } from "react";
import type { Message } from "../../../api";
import { formatBytes } from "../../../helpers/formatBytes";
import { attachmentText } from "../../../strings";

interface MessageAttachmentsProps {
  message: Message;
  onOpenImage(name: string, url: string): void;
  onOpenStored(messageId: string, index: number, name: string): void;
}

/** The files of a user message, before its text. */
export function MessageAttachments({
  message,
  onOpenImage,
  onOpenStored,
}: MessageAttachmentsProps) {
  // A thumbnail URL released with an earlier chat page (the message was kept in
  // the store meanwhile) shows nothing; the stored image takes its place.
  const [released, setReleased] = useState<ReadonlySet<string>>(new Set());
  return (message.attachments ?? []).map((attachment, index) => {
    const isImage = attachment.kind === "image" || attachment.media_type.startsWith("image/");
    const url =
      attachment.preview_url === undefined || released.has(attachment.preview_url)
        ? undefined
        : attachment.preview_url;
    return (
      <div className="message-attachment" key={index}>
        {isImage && url !== undefined ? (
          <button
            type="button"
            className="attachment-image-button"
            title={attachmentText.enlargeImage}
            onClick={() => onOpenImage(attachment.name, url)}
          >
            <img
              src={url}
              alt={attachment.name}
              onError={() => setReleased((known) => new Set(known).add(url))}
            />
          </button>
        ) : isImage ? (
          <button
            type="button"
            className="attachment-image-button attachment-image-placeholder"
            title={attachmentText.viewStored}
            onClick={() => onOpenStored(message.id, index, attachment.name)}
          >
            <Maximize2 size={17} />
          </button>
        ) : (
          <FileText size={18} />
        )}
        <span>
          <strong>{attachment.name}</strong>
          <small>{formatBytes(attachment.size)}</small>
        </span>
      </div>
    );
  });
}
