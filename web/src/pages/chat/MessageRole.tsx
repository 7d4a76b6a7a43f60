import type { Message } from "../../api";
import iconUrl from "../../assets/kesto-icon.png";
import { chatText } from "../../strings";

/** Who wrote a message: "你", or the brand icon for the assistant. */
export function MessageRole({ role }: { role: Message["role"] }) {
  return (
    <div className="message-role">
      {role === "user" ? chatText.userRole : <img src={iconUrl} alt={chatText.assistantAlt} />}
    </div>
  );
}
