// A conversation is marked as streaming while a request of this page reads
// its answer. The mark carries the function that stops that answer, so the
// sidebar, and this page after a visit elsewhere, can stop it too.
import { apiStopChat } from "../../api";
import { useChatStore } from "../../stores";
import type { ReplyWriter } from "./replyWriter";

/** Clears the conversation's streaming mark, when the request with this aborter still owns it. */
export function releaseMark(chatId: string, aborter: () => void) {
  const store = useChatStore.getState();
  if (store.streamAborters[chatId] !== aborter) return;
  store.setStreaming(chatId, false);
  store.setStreamAborter(chatId, null);
}

/** Marks the conversation as streaming, with the function that stops its reply. */
export function markStreaming(
  id: string,
  controller: AbortController,
  reply: ReplyWriter,
): () => void {
  const aborter = () => {
    void apiStopChat(id).catch(() => undefined);
    controller.abort();
    // The partial reply stays as far as it has come.
    reply.flush();
    // The stop shows at once, whatever the network does.
    releaseMark(id, aborter);
  };
  const store = useChatStore.getState();
  store.setStreaming(id, true);
  store.setStreamAborter(id, aborter);
  return aborter;
}
