import type { ReactNode } from "react";

interface ModalBackdropProps {
  onClose(): void;
  children: ReactNode;
}

/**
 * The dimmed layer behind a dialog. A press on the layer itself closes the
 * dialog; a press that starts inside the dialog never does, even when the
 * button is let go outside it.
 */
export function ModalBackdrop({ onClose, children }: ModalBackdropProps) {
  return (
    <div
      className="modal-backdrop"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      {children}
    </div>
  );
}
