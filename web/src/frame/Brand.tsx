import iconUrl from "../assets/kesto-icon.png";
import { appText } from "../strings";

/** The brand mark and name at the top of the sidebar. */
export function Brand() {
  return (
    <div className="brand" aria-label={appText.productName}>
      <span className="brand-mark">
        <img src={iconUrl} alt="" />
      </span>
      <span className="brand-name">{appText.productName}</span>
    </div>
  );
}
