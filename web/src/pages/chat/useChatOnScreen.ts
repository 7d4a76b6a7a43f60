// The conversation on screen. Every change to it is written to the store as
// well; callbacks that outlive a draw read it through `ref`.
import { useCallback, useRef, useState } from "react";
import type { RefObject } from "react";
import type { Chat } from "../../api";
import { useChatStore } from "../../stores";
import { storedChat } from "./storedChat";

export interface ChatOnScreen {
  chat: Chat | null;
  ref: RefObject<Chat | null>;
  /** Shows the conversation without writing it to the store. */
  put(chat: Chat | null): void;
  /** Shows the conversation and, unless told not to, writes it to the store. */
  show(chat: Chat | null, write?: boolean, moveToTop?: boolean): void;
  /** Changes the store's copy of a conversation, and the screen's when it is on screen. */
  update(id: string, change: (chat: Chat) => Chat): void;
}

export function useChatOnScreen(): ChatOnScreen {
  const upsert = useChatStore((state) => state.upsert);
  const [chat, setChat] = useState<Chat | null>(null);
  const ref = useRef<Chat | null>(null);

  const put = useCallback((next: Chat | null) => {
    ref.current = next;
    setChat(next);
  }, []);

  const show = useCallback(
    (next: Chat | null, write = true, moveToTop = false) => {
      put(next);
      if (write && next !== null) upsert(next, moveToTop);
    },
    [put, upsert],
  );

  const update = useCallback(
    (id: string, change: (chat: Chat) => Chat) => {
      const stored = storedChat(id);
      if (stored === undefined) return;
      const next = change(stored);
      upsert(next);
      if (ref.current?.id === id) put(next);
    },
    [put, upsert],
  );

  return { chat, ref, put, show, update };
}
