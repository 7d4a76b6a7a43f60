import { Box, MessageSquarePlus, Settings } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import type { CSSProperties } from "react";
import { Outlet, useLocation, useNavigate } from "react-router";
import type { Chat } from "../api";
import { formatRelativeTime } from "../helpers/relativeTime";
import { useChatStore } from "../stores";
import { failureText } from "../stores/failureText";
import { frameText } from "../strings";
import { Brand } from "./Brand";
import { ConversationItem } from "./ConversationItem";
import { DeleteChatDialog } from "./DeleteChatDialog";
import { RenameChatDialog } from "./RenameChatDialog";
import { useStagedCount } from "./useStagedCount";

const chatPath = (chatId: string) => `/c/${chatId}`;
const shownTitle = (chat: Chat) => chat.title || frameText.untitledChat;

/** The frame of every page: the sidebar with the conversations, and the routed page beside it. */
export function AppShell() {
  const chats = useChatStore((state) => state.chats);
  const refresh = useChatStore((state) => state.refresh);
  const rename = useChatStore((state) => state.rename);
  const remove = useChatStore((state) => state.remove);
  const abortStream = useChatStore((state) => state.abortStream);
  const navigate = useNavigate();
  const { pathname } = useLocation();
  // A long list comes in stages; the entries in view come first.
  const shownChats = chats.slice(0, useStagedCount(chats.length));

  const [openMenuChatId, setOpenMenuChatId] = useState<string | null>(null);
  const [renameTarget, setRenameTarget] = useState<Chat | null>(null);
  const [renameText, setRenameText] = useState("");
  const [deleteTarget, setDeleteTarget] = useState<Chat | null>(null);
  const [dialogBusy, setDialogBusy] = useState(false);
  const [dialogError, setDialogError] = useState<string | null>(null);

  useEffect(() => {
    void refresh();
  }, [refresh]);

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      setOpenMenuChatId(null);
      setRenameTarget(null);
      setDeleteTarget(null);
      setDialogError(null);
    };
    document.addEventListener("keydown", onKeyDown);
    return () => document.removeEventListener("keydown", onKeyDown);
  }, []);

  // A press anywhere but on a menu or its button closes the open menu.
  useEffect(() => {
    if (openMenuChatId === null) return;
    const onMouseDown = (event: MouseEvent) => {
      const target = event.target;
      if (target instanceof Element && target.closest(".conversation-menu-root") !== null) return;
      setOpenMenuChatId(null);
    };
    document.addEventListener("mousedown", onMouseDown);
    return () => document.removeEventListener("mousedown", onMouseDown);
  }, [openMenuChatId]);

  const openChat = useCallback((chatId: string) => navigate(chatPath(chatId)), [navigate]);
  const toggleMenu = useCallback(
    (chatId: string) => setOpenMenuChatId((open) => (open === chatId ? null : chatId)),
    [],
  );
  const startRename = useCallback((chat: Chat) => {
    setRenameTarget(chat);
    setRenameText(shownTitle(chat));
    setDialogError(null);
    setOpenMenuChatId(null);
  }, []);
  const startDelete = useCallback((chat: Chat) => {
    setDeleteTarget(chat);
    setDialogError(null);
    setOpenMenuChatId(null);
  }, []);

  async function submitRename() {
    const title = renameText.trim();
    if (renameTarget === null || title === "" || dialogBusy) return;
    setDialogBusy(true);
    setDialogError(null);
    try {
      await rename(renameTarget.id, title);
      setRenameTarget(null);
    } catch (failure) {
      setDialogError(failureText(failure));
    } finally {
      setDialogBusy(false);
    }
  }

  async function confirmDelete() {
    if (deleteTarget === null || dialogBusy) return;
    const chatId = deleteTarget.id;
    const onScreen = pathname === chatPath(chatId);
    // A reply still streaming in would write the conversation back into the list.
    abortStream(chatId);
    setDialogBusy(true);
    setDialogError(null);
    try {
      await remove(chatId);
      setDeleteTarget(null);
      if (onScreen) navigate("/");
    } catch (failure) {
      setDialogError(failureText(failure));
    } finally {
      setDialogBusy(false);
    }
  }

  const now = Date.now();
  return (
    <div className="app-shell">
      <aside className="sidebar">
        <div className="sidebar-top">
          <Brand />
          <button type="button" className="new-chat" onClick={() => navigate("/")}>
            <MessageSquarePlus size={17} />
            {frameText.newChat}
          </button>
        </div>
        <div className="conversation-list">
          <div className="sidebar-label">{frameText.recentChats}</div>
          {chats.length === 0 ? (
            <p className="sidebar-empty">{frameText.noChats}</p>
          ) : (
            shownChats.map((chat, index) => (
              <ConversationItem
                key={chat.id}
                chat={chat}
                age={formatRelativeTime(chat.updated_at, now)}
                active={pathname === chatPath(chat.id)}
                menuDown={index === 0}
                menuOpen={openMenuChatId === chat.id}
                onOpen={openChat}
                onToggleMenu={toggleMenu}
                onRename={startRename}
                onDelete={startDelete}
              />
            ))
          )}
          {shownChats.length < chats.length && (
            <div
              className="conversation-rest"
              aria-hidden="true"
              style={{ "--rest": chats.length - shownChats.length } as CSSProperties}
            />
          )}
        </div>
        <div className="sidebar-bottom">
          <button
            type="button"
            className={pathname === "/models" ? "active" : undefined}
            onClick={() => navigate("/models")}
          >
            <Box size={17} />
            {frameText.models}
          </button>
          <button
            type="button"
            className={pathname === "/settings" ? "active" : undefined}
            onClick={() => navigate("/settings")}
          >
            <Settings size={17} />
            {frameText.settings}
          </button>
        </div>
      </aside>
      <main className="main-panel">
        <Outlet />
      </main>
      {renameTarget !== null && (
        <RenameChatDialog
          text={renameText}
          busy={dialogBusy}
          error={dialogError}
          onTextChange={setRenameText}
          onSubmit={() => void submitRename()}
          onClose={() => setRenameTarget(null)}
        />
      )}
      {deleteTarget !== null && (
        <DeleteChatDialog
          title={shownTitle(deleteTarget)}
          busy={dialogBusy}
          error={dialogError}
          onConfirm={() => void confirmDelete()}
          onClose={() => setDeleteTarget(null)}
        />
      )}
    </div>
  );
}
