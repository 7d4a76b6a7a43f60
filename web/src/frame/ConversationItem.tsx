import { Ellipsis, Pencil, Trash2 } from "lucide-react";
import { memo } from "react";
import type { Chat } from "../api";
import { frameText } from "../strings";

interface ConversationItemProps {
  chat: Chat;
  /** The conversation's age, worked out when the frame draws. */
  age: string;
  active: boolean;
  /** The first entry's menu opens below it, every other one above. */
  menuDown: boolean;
  menuOpen: boolean;
  onOpen(chatId: string): void;
  onToggleMenu(chatId: string): void;
  onRename(chat: Chat): void;
  onDelete(chat: Chat): void;
}

/** One conversation in the sidebar, with its menu. */
export const ConversationItem = memo(function ConversationItem({
  chat,
  age,
  active,
  menuDown,
  menuOpen,
  onOpen,
  onToggleMenu,
  onRename,
  onDelete,
}: ConversationItemProps) {
  const title = chat.title || frameText.untitledChat;
  const itemClass = ["conversation-item", active && "active", menuDown && "menu-down"];
  return (
    <div className={itemClass.filter(Boolean).join(" ")}>
      <button type="button" className="conversation-main" onClick={() => onOpen(chat.id)}>
        <span>{title}</span>
        <small>{age}</small>
      </button>
      <div className={menuOpen ? "conversation-menu-root open" : "conversation-menu-root"}>
        <button
          type="button"
          className="conversation-more"
          title={frameText.chatActions}
          aria-label={frameText.chatActionsLabel(title)}
          aria-expanded={menuOpen}
          onClick={() => onToggleMenu(chat.id)}
        >
          <Ellipsis size={15} />
        </button>
        {menuOpen && (
          <div className="conversation-menu" role="menu">
            <button type="button" role="menuitem" onClick={() => onRename(chat)}>
              <Pencil size={14} />
              {frameText.rename}
            </button>
            <button type="button" role="menuitem" className="danger" onClick={() => onDelete(chat)}>
              <Trash2 size={14} />
              {frameText.remove}
            </button>
          </div>
        )}
      </div>
    </div>
  );
});
