import { Ellipsis, Pencil, Trash2 } from "lucide-react";
import { memo, useLayoutEffect, useRef, useState } from "react";
import type { Chat } from "../api";
import { frameText } from "../strings";

interface ConversationItemProps {
  chat: Chat;
  /** The conversation's age, worked out when the frame draws. */
  age: string;
  active: boolean;
  /**
   * The first entry's menu opens below it, every other one above, unless the
   * list is scrolled so that the menu would be cut off at the list's top.
   */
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
  const item = useRef<HTMLDivElement>(null);
  const [noRoomAbove, setNoRoomAbove] = useState(false);
  // Measured before the menu is painted, so it never shows cut off first.
  useLayoutEffect(() => {
    if (!menuOpen) {
      setNoRoomAbove(false);
      return;
    }
    const menu = item.current?.querySelector(".conversation-menu");
    const list = item.current?.closest(".conversation-list");
    if (menuDown || menu == null || list == null) return;
    if (menu.getBoundingClientRect().top < list.getBoundingClientRect().top) setNoRoomAbove(true);
  }, [menuOpen, menuDown]);
  const down = menuDown || noRoomAbove;
  const itemClass = ["conversation-item", active && "active", down && "menu-down"];
  return (
    <div ref={item} className={itemClass.filter(Boolean).join(" ")}>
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
