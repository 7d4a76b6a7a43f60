import { LoaderCircle, Paperclip } from "lucide-react";
import type { ChangeEvent, RefObject } from "react";
import { attachmentText } from "../../../strings";
import { ATTACHMENT_ACCEPT } from "./attachmentRules";

interface AttachmentPickerProps {
  fileInputRef: RefObject<HTMLInputElement | null>;
  busy: boolean;
  pickingFile: boolean;
  onPick(): void;
  onFileInputChange(event: ChangeEvent<HTMLInputElement>): void;
}

/** The composer's attachment button, with the browser's hidden file input behind it. */
export function AttachmentPicker({
  fileInputRef,
  busy,
  pickingFile,
  onPick,
  onFileInputChange,
}: AttachmentPickerProps) {
  return (
    <div className="composer-attachment-picker">
      <input
        ref={fileInputRef}
        className="visually-hidden"
        type="file"
        multiple
        accept={ATTACHMENT_ACCEPT}
        tabIndex={-1}
        onChange={onFileInputChange}
      />
      <button
        type="button"
        className="composer-attachment-button"
        title={attachmentText.addTitle}
        aria-label={attachmentText.addLabel}
        disabled={busy || pickingFile}
        onClick={onPick}
      >
        {pickingFile ? <LoaderCircle size={15} className="spin" /> : <Paperclip size={15} />}
        {pickingFile ? attachmentText.readingShort : attachmentText.add}
      </button>
    </div>
  );
}
