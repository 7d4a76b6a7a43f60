import { X } from "lucide-react";
import { useEffect } from "react";
import { attachmentText } from "../../../strings";
import type { ImageViewerState } from "./useAttachments";

interface ImageViewerProps {
  viewer: ImageViewerState | null;
  onClose(): void;
}

/** One image, large, over a dark backdrop; Escape or a press beside it closes it. */
export function ImageViewer({ viewer, onClose }: ImageViewerProps) {
  const open = viewer !== null;
  useEffect(() => {
    if (!open) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") onClose();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [open, onClose]);

  if (viewer === null) return null;
  return (
    <div
      className="modal-backdrop image-preview-backdrop"
      role="presentation"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div
        className="image-preview-modal"
        role="dialog"
        aria-modal="true"
        aria-label={attachmentText.previewLabel(viewer.name)}
      >
        <button
          type="button"
          className="modal-close"
          aria-label={attachmentText.closePreview}
          onClick={onClose}
        >
          <X size={18} />
        </button>
        <img src={viewer.url} alt={viewer.name} />
        <span>{viewer.name}</span>
      </div>
    </div>
  );
}
