// Sending a question, regenerating the last reply and stopping either: the
// optimistic messages, the reply streaming into its placeholder, and what
// stays when the runtime refuses or the user stops.
import { useRef, useState } from "react";
import type { Dispatch, RefObject, SetStateAction } from "react";
import { useNavigate } from "react-router";
import {
  apiCreateChat,
  apiGetChat,
  apiRegenerate,
  apiSendMessage,
  RequestNotTakenError,
  RequestUnansweredError,
} from "../../api";
import type { Chat, Model } from "../../api";
import { useChatStore } from "../../stores";
import { failureText } from "../../stores/failureText";
import { chatText, frameText } from "../../strings";
import { applyAnswerEvent } from "./answerEvents";
import type { AnswerTarget } from "./answerEvents";
import { attachPreviewUrls, attachmentUpload, sentAttachment } from "./attachments";
import type { Attachments, PendingAttachment } from "./attachments";
import {
  keepViewKeys,
  localUserMessage,
  regeneratePlaceholder,
  replyPlaceholder,
  sharingMessages,
  withoutMessages,
} from "./localMessages";
import { readQuestionBack } from "./questionBack";
import { createReplyWriter } from "./replyWriter";
import type { ReplyWriter } from "./replyWriter";
import { storedChat } from "./storedChat";
import { markStreaming } from "./streamMark";
import type { StreamMark } from "./streamMark";
import type { ChatOnScreen } from "./useChatOnScreen";

/** What the requests change of the page around them. */
export interface ReplyPage {
  screen: ChatOnScreen;
  attachments: Attachments;
  setSendingChatId: Dispatch<SetStateAction<string | null>>;
  setChatError(text: string | null): void;
  setContextNotice(text: string): void;
  /** A first send made this conversation and shows it already: its route need not load it. */
  justCreatedChatId: RefObject<string | null>;
}

export function useReplyRequests({
  screen,
  attachments,
  setSendingChatId,
  setChatError,
  setContextNotice,
  justCreatedChatId,
}: ReplyPage) {
  const navigate = useNavigate();
  const upsert = useChatStore((state) => state.upsert);
  const abortStream = useChatStore((state) => state.abortStream);
  const [waitingForReply, setWaitingForReply] = useState(false);
  const [statusText, setStatusText] = useState<string>(chatText.statusLoadingModel);
  // A first send is creating its conversation: nothing on screen is busy yet.
  const [creatingChat, setCreatingChat] = useState(false);
  const currentAbort = useRef<AbortController | null>(null);

  /** Where the events of the reply to conversation `id` go. */
  function answerTarget(
    id: string,
    reply: ReplyWriter,
    sending: AnswerTarget["sending"],
  ): AnswerTarget {
    return {
      reply,
      sending,
      setStatusText,
      replyStarted: () => setWaitingForReply(false),
      showError(text: string) {
        if (screen.ref.current?.id === id) setChatError(text);
      },
      setContextNotice,
    };
  }

  async function takeStoredTitle(id: string) {
    try {
      const { title } = await apiGetChat(id);
      screen.update(id, (chat) => (chat.title === title ? chat : { ...chat, title }));
    } catch {
      // The final fetch brings the title as well.
    }
  }

  /** The runtime's stored copy, as `toShown` makes it, takes the local one's place. */
  function showStoredCopy(id: string, stored: Chat, toShown: (answer: Chat) => Chat) {
    const shown = toShown(sharingMessages(storedChat(id), stored));
    upsert(shown);
    if (screen.ref.current?.id === id) screen.put(shown);
  }

  /** The reply has ended: the runtime's copy holds it. */
  async function takeStoredAnswer(id: string, toShown: (answer: Chat) => Chat) {
    showStoredCopy(id, await apiGetChat(id), toShown);
  }

  /** The end of a request: only the page's latest request owns the page's busy state. */
  function endRequest(id: string | null, controller: AbortController, mark: StreamMark | null) {
    if (currentAbort.current === controller) {
      setSendingChatId((sending) => (sending === id ? null : sending));
      setWaitingForReply(false);
      currentAbort.current = null;
    }
    mark?.release();
  }

  /**
   * Sends the composer's question, already trimmed, with its attachments to
   * `model`. True when the question goes back to the composer: nothing of it
   * reached the runtime.
   */
  async function send(text: string, model: Model): Promise<boolean> {
    const modelId = model.id;
    let givenBack = false;
    let inserted = false;
    let answered = false;
    let eventsArrived = false;
    let id: string | null = null;
    let mark: StreamMark | null = null;
    let reply: ReplyWriter | null = null;
    const now = Date.now();
    const sent: PendingAttachment[] = attachments.takeForSend();
    const userMessage = localUserMessage(text, sent.map(sentAttachment), now);
    const placeholder = replyPlaceholder(modelId, now);

    setChatError(null);
    setWaitingForReply(true);
    setStatusText(
      sent.length > 0 ? chatText.statusPreparingAttachments : chatText.statusLoadingModel,
    );
    const controller = new AbortController();
    currentAbort.current = controller;
    try {
      let chat = screen.ref.current;
      if (chat === null) {
        setCreatingChat(true);
        try {
          chat = await apiCreateChat(modelId);
        } finally {
          setCreatingChat(false);
        }
        screen.show(chat);
        justCreatedChatId.current = chat.id;
        navigate(`/c/${chat.id}`, { replace: true });
        controller.signal.throwIfAborted();
      }
      id = chat.id;
      setSendingChatId(id);
      // Marked before the files are read, so that a stop while they are read
      // ends the send before its request leaves.
      mark = markStreaming(id, controller);
      const uploads = await Promise.all(sent.map(attachmentUpload));
      controller.signal.throwIfAborted();

      const base = storedChat(id) ?? chat;
      screen.show({ ...base, messages: [...base.messages, userMessage, placeholder] }, true, true);
      inserted = true;
      const target = id;
      reply = createReplyWriter(placeholder.id, (change) => screen.update(target, change));
      mark.requestLeaves(reply);
      const events = answerTarget(target, reply, { sawAttachments: false });
      const untitled = base.title === "" || base.title === frameText.untitledChat;
      await apiSendMessage(target, text, modelId, uploads, controller.signal, (event) => {
        // The runtime titles an untitled conversation when it stores the
        // question, before its first event; the list takes that title now,
        // not at the reply's end, also when the user has left the page.
        if (!eventsArrived && untitled) void takeStoredTitle(target);
        eventsArrived = true;
        applyAnswerEvent(event, events);
      });
      answered = true;
      reply.flush();

      await takeStoredAnswer(target, (answer) =>
        keepViewKeys(attachPreviewUrls(answer, sent), userMessage.id, placeholder.id),
      );
    } catch (failure) {
      const aborted = controller.signal.aborted;
      if (!aborted) setChatError(failureText(failure));
      // Once the runtime has answered with success it holds the question,
      // also when the stream then breaks before a whole event came. A
      // refusal holds nothing; without an answer at all, only the runtime's
      // copy says whether the question got there.
      let notTaken = !inserted;
      if (inserted && !aborted && !answered && id !== null) {
        if (failure instanceof RequestNotTakenError) notTaken = true;
        else if (failure instanceof RequestUnansweredError) {
          const fate = await readQuestionBack(id, userMessage.created_at);
          if (fate === "not stored") notTaken = true;
          else if (fate !== "unknown") {
            showStoredCopy(id, fate.stored, (answer) =>
              keepViewKeys(attachPreviewUrls(answer, sent), userMessage.id, placeholder.id),
            );
          }
        }
      }
      if (notTaken) {
        // Nothing reached the runtime (a refusal, a request that surely did
        // not get there, or a stop before the request left): the question
        // goes back into the composer rather than vanish with the optimistic
        // messages. One the runtime may hold stays on screen as sent, since
        // sending it again would store it twice.
        if (inserted && id !== null) {
          screen.update(id, (chat) => withoutMessages(chat, [userMessage.id, placeholder.id]));
        }
        attachments.restoreAfterFailedSend(sent);
        givenBack = true;
      }
    } finally {
      reply?.flush();
      endRequest(id, controller, mark);
      attachments.finishSend(sent);
    }
    return givenBack;
  }

  /** Asks `modelId` for the last reply of the conversation on screen anew. */
  async function regenerate(selectedModelId: string) {
    const chat = screen.ref.current;
    if (chat === null) return;
    const last = chat.messages.at(-1);
    if (last?.role !== "assistant") return;
    const controller = new AbortController();
    currentAbort.current = controller;
    setChatError(null);
    setWaitingForReply(true);
    setStatusText(chatText.statusLoadingModel);
    const placeholder = regeneratePlaceholder(last, selectedModelId, Date.now());
    screen.show({ ...chat, messages: [...chat.messages.slice(0, -1), placeholder] }, true, true);
    const id = chat.id;
    setSendingChatId(id);
    const reply = createReplyWriter(placeholder.id, (change) => screen.update(id, change));
    const mark = markStreaming(id, controller);
    mark.requestLeaves(reply);
    const events = answerTarget(id, reply, null);
    let answered = false;
    try {
      await apiRegenerate(id, selectedModelId, controller.signal, (event) =>
        applyAnswerEvent(event, events),
      );
      answered = true;
      reply.flush();
      await takeStoredAnswer(id, (answer) => keepViewKeys(answer, null, placeholder.id));
    } catch (failure) {
      if (!controller.signal.aborted) {
        setChatError(failureText(failure));
        // Refused: the runtime still holds the old reply. Without an answer
        // it may have dropped it already: its copy says which.
        if (!answered && failure instanceof RequestNotTakenError) {
          screen.update(id, (stored) => ({
            ...stored,
            messages: stored.messages.map((m) => (m.id === placeholder.id ? last : m)),
          }));
        } else if (!answered && failure instanceof RequestUnansweredError) {
          await takeStoredAnswer(id, (answer) => keepViewKeys(answer, null, placeholder.id)).catch(
            () => undefined,
          );
        }
      }
    } finally {
      reply.flush();
      endRequest(id, controller, mark);
    }
  }

  /** Stops the reply in the routed conversation (`chatId`), or this page's latest request at "/". */
  function stop(chatId: string | undefined) {
    if (chatId !== undefined) abortStream(chatId);
    else currentAbort.current?.abort();
    setWaitingForReply(false);
    const active = chatId ?? screen.ref.current?.id ?? null;
    setSendingChatId((sending) => (sending === active ? null : sending));
  }

  return { waitingForReply, statusText, creatingChat, send, regenerate, stop };
}
