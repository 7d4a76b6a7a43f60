// A conversation is marked as streaming from the moment a request of this
// page is for it until that request ends. The mark carries the function that
// stops the request, so the sidebar, and this page after a visit elsewhere,
// can stop it too, at every moment of it.
import { apiStopChat } from "../../api";
import { useChatStore } from "../../stores";
import type { ReplyWriter } from "./replyWriter";

export interface StreamMark {
  /**
   * The request leaves now, its reply written by `reply`: a stop from here
   * on tells the runtime as well. Before, a stop only ends the request here.
   */
  requestLeaves(reply: ReplyWriter): void;
  /** Clears the mark, when this request still owns it. */
  release(): void;
}

function releaseMark(chatId: string, aborter: () => void) {
  const store = useChatStore.getState();
  if (store.streamAborters[chatId] !== aborter) return;
  store.setStreaming(chatId, false);
  store.setStreamAborter(chatId, null);
}

/** Marks the conversation as streaming, with the function that stops this request. */
export function markStreaming(id: string, controller: AbortController): StreamMark {
  let reply: ReplyWriter | null = null;
  const aborter = () => {
    if (reply !== null) void apiStopChat(id).catch(() => undefined);
    controller.abort();
    // The partial reply stays as far as it has come.
    reply?.flush();
    // The stop shows at once, whatever the network does.
    releaseMark(id, aborter);
  };
  const store = useChatStore.getState();
  store.setStreaming(id, true);
  store.setStreamAborter(id, aborter);
  return {
    requestLeaves(writer) {
      reply = writer;
    },
    release: () => releaseMark(id, aborter),
  };
}
