import type { Chat } from "../../api";
import { useChatStore } from "../../stores";

/** The store's copy of a conversation as it is now, not as the last draw saw it. */
export const storedChat = (chatId: string): Chat | undefined =>
  useChatStore.getState().chats.find((chat) => chat.id === chatId);
