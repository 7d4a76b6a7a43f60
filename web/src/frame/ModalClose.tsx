import { X } from "lucide-react";
import { frameText } from "../strings";

/** The X in a dialog's corner. */
export function ModalClose({ onClose }: { onClose(): void }) {
  return (
    <button type="button" className="modal-close" title={frameText.close} onClick={onClose}>
      <X size={17} />
    </button>
  );
}
