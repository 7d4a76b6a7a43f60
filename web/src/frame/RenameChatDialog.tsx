import { frameText } from "../strings";
import { ModalBackdrop } from "./ModalBackdrop";
import { ModalClose } from "./ModalClose";

/** The most characters a conversation's name may have. */
const RENAME_LIMIT = 60;

interface RenameChatDialogProps {
  text: string;
  busy: boolean;
  error: string | null;
  onTextChange(text: string): void;
  onSubmit(): void;
  onClose(): void;
}

export function RenameChatDialog({
  text,
  busy,
  error,
  onTextChange,
  onSubmit,
  onClose,
}: RenameChatDialogProps) {
  return (
    <ModalBackdrop onClose={onClose}>
      <form
        className="modal chat-action-modal"
        onSubmit={(event) => {
          event.preventDefault();
          onSubmit();
        }}
      >
        <ModalClose onClose={onClose} />
        <h2>{frameText.renameHeading}</h2>
        <p>{frameText.renameLine}</p>
        <input
          autoFocus
          maxLength={RENAME_LIMIT}
          value={text}
          onChange={(event) => onTextChange(event.target.value)}
        />
        {error !== null && <p className="inline-error">{error}</p>}
        <div className="modal-actions">
          <button type="button" className="button secondary" onClick={onClose}>
            {frameText.cancel}
          </button>
          <button type="submit" className="button primary" disabled={busy || text.trim() === ""}>
            {busy ? frameText.saving : frameText.save}
          </button>
        </div>
      </form>
    </ModalBackdrop>
  );
}
