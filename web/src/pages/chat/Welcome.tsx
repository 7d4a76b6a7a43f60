import { appText, chatText } from "../../strings";

interface WelcomeProps {
  /** No model is installed: offer the way to one. */
  offerModels: boolean;
  onChooseModel(): void;
}

/** What the chat page shows without a conversation. */
export function Welcome({ offerModels, onChooseModel }: WelcomeProps) {
  return (
    <div className="welcome">
      <div className="welcome-mark">{appText.productName.charAt(0)}</div>
      <h1>{chatText.welcomeHeading}</h1>
      <p>{chatText.welcomeLine}</p>
      {offerModels && (
        <button type="button" className="button primary" onClick={onChooseModel}>
          {chatText.chooseOfflineModel}
        </button>
      )}
    </div>
  );
}
