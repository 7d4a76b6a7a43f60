// The conversations the sidebar and the chat page show, with the answers this
// page is reading now and how to stop each of them. No action changes a list,
// map or record in place: views notice a change only by a new object.
import { create } from "zustand";
import { apiCreateChat, apiDeleteChat, apiListChats, apiRenameChat } from "../api";
import type { Chat } from "../api";
import { failureText } from "./failureText";

export interface ChatStore {
  chats: Chat[];
  streamingChatIds: Record<string, true>;
  streamAborters: Record<string, () => void>;
  loading: boolean;
  error: string | null;

  refresh(): Promise<void>;
  create(modelId: string): Promise<Chat>;
  rename(chatId: string, title: string): Promise<void>;
  remove(chatId: string): Promise<void>;
  upsert(chat: Chat, moveToTop?: boolean): void;
  setStreaming(chatId: string, on: boolean): void;
  setStreamAborter(chatId: string, aborter: (() => void) | null): void;
  abortStream(chatId: string): void;
}

function without<V>(map: Record<string, V>, key: string): Record<string, V> {
  if (!(key in map)) return map;
  const next = { ...map };
  delete next[key];
  return next;
}

export const useChatStore = create<ChatStore>()((set, get) => {
  // The refresh on its way, whose answer a refresh asked for meanwhile takes:
  // the page asks for the list as it starts and the frame asks again as it
  // mounts, and a long-used store's list takes a good part of a second to
  // carry.
  let running: Promise<void> | null = null;

  async function load(): Promise<void> {
    set({ loading: true, error: null });
    let listed: Chat[];
    try {
      listed = await apiListChats();
    } catch (failure) {
      set({ loading: false, error: failureText(failure) });
      return;
    }
    // Merge with the state as it is now: text that streamed in while the list
    // was on its way must survive.
    const { chats, streamingChatIds } = get();
    const streaming = chats.filter((chat) => streamingChatIds[chat.id]);
    const localById = new Map(streaming.map((chat) => [chat.id, chat]));
    let next = listed.map((chat) => localById.get(chat.id) ?? chat);
    const listedIds = new Set(listed.map((chat) => chat.id));
    // A conversation this page is still creating or filling never vanishes.
    for (const chat of streaming) {
      if (!listedIds.has(chat.id)) next = [chat, ...next];
    }
    set({ chats: next, loading: false });
  }

  return {
    chats: [],
    streamingChatIds: {},
    streamAborters: {},
    loading: false,
    error: null,

    refresh() {
      running ??= load().finally(() => {
        running = null;
      });
      return running;
    },

    async create(modelId) {
      const chat = await apiCreateChat(modelId);
      set((state) => ({ chats: [chat, ...state.chats] }));
      return chat;
    },

    async rename(chatId, title) {
      set({ error: null });
      try {
        await apiRenameChat(chatId, title);
      } catch (failure) {
        set({ error: failureText(failure) });
        throw failure;
      }
      const trimmed = title.trim();
      set((state) => ({
        chats: state.chats.map((chat) => (chat.id === chatId ? { ...chat, title: trimmed } : chat)),
      }));
    },

    async remove(chatId) {
      set({ error: null });
      try {
        await apiDeleteChat(chatId);
      } catch (failure) {
        set({ error: failureText(failure) });
        throw failure;
      }
      set((state) => ({ chats: state.chats.filter((chat) => chat.id !== chatId) }));
    },

    upsert(chat, moveToTop = false) {
      set((state) => {
        const at = state.chats.findIndex((known) => known.id === chat.id);
        if (at === -1 || moveToTop) {
          return { chats: [chat, ...state.chats.filter((known) => known.id !== chat.id)] };
        }
        const chats = state.chats.slice();
        chats[at] = chat;
        return { chats };
      });
    },

    setStreaming(chatId, on) {
      set((state) => {
        if (on) {
          return state.streamingChatIds[chatId]
            ? {}
            : { streamingChatIds: { ...state.streamingChatIds, [chatId]: true as const } };
        }
        return { streamingChatIds: without(state.streamingChatIds, chatId) };
      });
    },

    setStreamAborter(chatId, aborter) {
      set((state) => ({
        streamAborters:
          aborter === null
            ? without(state.streamAborters, chatId)
            : { ...state.streamAborters, [chatId]: aborter },
      }));
    },

    abortStream(chatId) {
      get().streamAborters[chatId]?.();
    },
  };
});
