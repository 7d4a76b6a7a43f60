// Following a reply in flight: the runtime saves the growing reply, so its
// copy may be ahead of the pieces this page has read.
import { useEffect } from "react";
import { apiGetChat } from "../../api";
import { useChatStore } from "../../stores";
import { mergeStreamingReply } from "./mergeStreamingReply";
import { storedChat } from "./storedChat";

const FOLLOW_INTERVAL_MS = 600;

/** While the conversation streams, looks at the runtime's copy every 600 ms and takes what is new. */
export function useReplyFollower(chatId: string | undefined, streaming: boolean) {
  const upsert = useChatStore((state) => state.upsert);
  useEffect(() => {
    if (chatId === undefined || !streaming) return;
    let following = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const follow = async () => {
      try {
        const answer = await apiGetChat(chatId);
        const local = storedChat(chatId);
        if (following && local !== undefined) {
          const merged = mergeStreamingReply(local, answer);
          if (merged !== local) upsert(merged);
        }
      } catch {
        // The next look, or the final fetch, brings what this one missed.
      }
      if (following) timer = setTimeout(() => void follow(), FOLLOW_INTERVAL_MS);
    };
    void follow();
    return () => {
      following = false;
      clearTimeout(timer);
    };
  }, [chatId, streaming, upsert]);
}
