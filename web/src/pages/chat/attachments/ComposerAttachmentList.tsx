import { FileText, LoaderCircle, X } from "lucide-react";
import { formatBytes } from "../../../helpers/formatBytes";
import { appText, attachmentText } from "../../../strings";
import type { PendingAttachment } from "./pendingAttachment";

interface ComposerAttachmentListProps {
  attachments: readonly PendingAttachment[];
  pickingFile: boolean;
  onOpenImage(name: string, url: string): void;
  onRemove(id: string): void;
}

/** The files waiting in the composer, and the indicator while the picker reads one. */
export function ComposerAttachmentList({
  attachments,
  pickingFile,
  onOpenImage,
  onRemove,
}: ComposerAttachmentListProps) {
  return (
    <>
      {attachments.length > 0 && (
        <div className="composer-attachment-list">
          {attachments.map((attachment) => (
            <PendingItem
              key={attachment.id}
              attachment={attachment}
              onOpenImage={onOpenImage}
              onRemove={onRemove}
            />
          ))}
        </div>
      )}
      {pickingFile && (
        <div className="composer-attachment-loading" role="status">
          <LoaderCircle size={17} className="spin" />
          <strong>{attachmentText.reading}</strong>
          <small>{attachmentText.readingNote}</small>
        </div>
      )}
    </>
  );
}

interface PendingItemProps {
  attachment: PendingAttachment;
  onOpenImage(name: string, url: string): void;
  onRemove(id: string): void;
}

function PendingItem({ attachment, onOpenImage, onRemove }: PendingItemProps) {
  const { file, previewUrl } = attachment;
  return (
    <div className="composer-attachment-preview-wrap">
      <div className="composer-attachment-preview">
        {attachment.kind === "image" && previewUrl !== undefined ? (
          <button
            type="button"
            className="attachment-image-button"
            title={attachmentText.enlargeImage}
            onClick={() => onOpenImage(file.name, previewUrl)}
          >
            <img src={previewUrl} alt={file.name} />
          </button>
        ) : (
          <span className="attachment-file-icon">
            <FileText size={19} />
          </span>
        )}
        <span>
          <strong>{file.name}</strong>
          <small>
            {formatBytes(file.size)}
            {appText.separator}
            {attachment.kind === "image" ? attachmentText.image : attachmentText.localFile}
          </small>
        </span>
        <button
          type="button"
          title={attachmentText.remove}
          aria-label={attachmentText.removeLabel(file.name)}
          onClick={() => onRemove(attachment.id)}
        >
          <X size={14} />
        </button>
      </div>
      {attachment.textPreview !== undefined && (
        <details className="attachment-text-preview">
          <summary>{attachmentText.textPreview}</summary>
          <pre>{attachment.textPreview}</pre>
        </details>
      )}
    </div>
  );
}
