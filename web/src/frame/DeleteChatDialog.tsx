import { Trash2 } from "lucide-react";
import { frameText } from "../strings";
import { ModalBackdrop } from "./ModalBackdrop";
import { ModalClose } from "./ModalClose";

interface DeleteChatDialogProps {
  /** The conversation's title as the list shows it. */
  title: string;
  busy: boolean;
  error: string | null;
  onConfirm(): void;
  onClose(): void;
}

export function DeleteChatDialog({
  title,
  busy,
  error,
  onConfirm,
  onClose,
}: DeleteChatDialogProps) {
  return (
    <ModalBackdrop onClose={onClose}>
      <div className="modal chat-action-modal">
        <ModalClose onClose={onClose} />
        <div className="delete-modal-icon">
          <Trash2 size={18} />
        </div>
        <h2>{frameText.deleteHeading}</h2>
        <p>{frameText.deleteQuestion(title)}</p>
        {error !== null && <p className="inline-error">{error}</p>}
        <div className="modal-actions">
          <button type="button" className="button secondary" onClick={onClose}>
            {frameText.cancel}
          </button>
          <button type="button" className="button danger" disabled={busy} onClick={onConfirm}>
            {busy ? frameText.deleting : frameText.deleteConfirm}
          </button>
        </div>
      </div>
    </ModalBackdrop>
  );
}
