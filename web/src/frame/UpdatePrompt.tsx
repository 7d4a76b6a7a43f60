import { Download } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { isDesktopShell } from "../api/bridge";
import {
  checkForUpdate,
  installUpdate,
  skipUpdate,
  snoozeUpdate,
  type OfferedUpdate,
} from "../api/updater";
import { updateText } from "../strings";
import { ModalClose } from "./ModalClose";

/** How long after the page starts the update service is asked, once. */
const UPDATE_CHECK_DELAY_MS = 5_000;

/**
 * Offers a newer version of the desktop program. Mounted for the page's whole
 * life; in a plain browser it does nothing at all.
 */
export function UpdatePrompt() {
  const [update, setUpdate] = useState<OfferedUpdate | null>(null);
  const [percent, setPercent] = useState<number | null>(null);
  const [error, setError] = useState<string | null>(null);
  // A second click can land before the disabled button is drawn.
  const installing = useRef(false);

  useEffect(() => {
    if (!isDesktopShell()) return;
    let open = true;
    const timer = setTimeout(() => {
      void checkForUpdate().then((result) => {
        if (open && result.kind === "available") setUpdate(result.update);
      });
    }, UPDATE_CHECK_DELAY_MS);
    return () => {
      open = false;
      clearTimeout(timer);
    };
  }, []);

  if (update === null) return null;

  const close = () => {
    snoozeUpdate();
    setUpdate(null);
  };
  const skip = () => {
    skipUpdate(update.version);
    setUpdate(null);
  };
  const install = async () => {
    if (installing.current) return;
    installing.current = true;
    setError(null);
    setPercent(0);
    try {
      await installUpdate(update, setPercent);
    } catch (failure) {
      // The installed program is as it was; the user may try again.
      const message = failure instanceof Error ? failure.message : String(failure);
      setError(updateText.installFailed(message));
      setPercent(null);
    } finally {
      installing.current = false;
    }
  };

  return (
    <div className="modal-backdrop">
      <div className="modal update-modal">
        <ModalClose onClose={close} />
        <div className="modal-icon">
          <Download size={20} />
        </div>
        <h2>{updateText.heading(update.version)}</h2>
        <p>{percent === null ? updateText.line : updateText.installing(percent)}</p>
        {percent !== null && (
          <div className="progress">
            <span style={{ width: `${percent}%` }} />
          </div>
        )}
        {error !== null && <p className="inline-error">{error}</p>}
        <div className="modal-actions">
          <button type="button" className="button ghost" onClick={skip}>
            {updateText.skip}
          </button>
          <button
            type="button"
            className="button primary"
            disabled={percent !== null}
            onClick={() => void install()}
          >
            {updateText.install}
          </button>
        </div>
      </div>
    </div>
  );
}
