import { ShieldCheck } from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { useNavigate, useParams } from "react-router";
import { apiCreateChat, apiGetChat, apiRegenerate, apiSendMessage, apiStopChat } from "../../api";
import type { AnswerEvent, Chat, Message } from "../../api";
import { ComposerModelPicker } from "../../components/ComposerModelPicker";
import { useChatStore, useModelStore } from "../../stores";
import { failureText } from "../../stores/failureText";
import { chatText, frameText } from "../../strings";
import { Composer } from "./Composer";
import { contextNoticeText, preparingText } from "./contextNotice";
import {
  keepViewKeys,
  localUserMessage,
  regeneratePlaceholder,
  replyPlaceholder,
  sharingMessages,
  withoutMessages,
} from "./localMessages";
import { mergeStreamingReply } from "./mergeStreamingReply";
import { MessageList } from "./MessageList";
import { createReplyWriter } from "./replyWriter";
import type { ReplyWriter } from "./replyWriter";
import {
  AttachmentPicker,
  attachPreviewUrls,
  attachmentUpload,
  ComposerAttachmentList,
  ImageViewer,
  MessageAttachments,
  sentAttachment,
  useAttachments,
} from "./attachments";
import type { PendingAttachment } from "./attachments";
import { Welcome } from "./Welcome";

const SELECTED_MODEL_KEY = "kesto.selected_model";
/** How close to the bottom (px) still counts as reading the newest message. */
const NEAR_BOTTOM = 72;
const FOLLOW_INTERVAL_MS = 600;

function storedModelId(): string {
  try {
    return localStorage.getItem(SELECTED_MODEL_KEY) ?? "";
  } catch {
    return "";
  }
}

function storeModelId(modelId: string): void {
  try {
    if (modelId === "") localStorage.removeItem(SELECTED_MODEL_KEY);
    else localStorage.setItem(SELECTED_MODEL_KEY, modelId);
  } catch {
    // Without storage the choice lasts as long as the page.
  }
}

const storedChat = (chatId: string) =>
  useChatStore.getState().chats.find((chat) => chat.id === chatId);

function scrollToBottom(list: HTMLElement, behavior: ScrollBehavior) {
  if (typeof list.scrollTo === "function") list.scrollTo({ top: list.scrollHeight, behavior });
  else list.scrollTop = list.scrollHeight;
}

/** Clears the conversation's streaming mark, when the request with this aborter still owns it. */
function releaseMark(chatId: string, aborter: () => void) {
  const store = useChatStore.getState();
  if (store.streamAborters[chatId] !== aborter) return;
  store.setStreaming(chatId, false);
  store.setStreamAborter(chatId, null);
}

/** One conversation, its composer, and the reply streaming into it. */
export function ChatPage() {
  const { chatId } = useParams<{ chatId: string }>();
  const navigate = useNavigate();
  const routedChat = useChatStore((state) =>
    chatId === undefined ? undefined : state.chats.find((chat) => chat.id === chatId),
  );
  const routedStreaming = useChatStore(
    (state) => chatId !== undefined && state.streamingChatIds[chatId] === true,
  );
  const upsert = useChatStore((state) => state.upsert);
  const setStreaming = useChatStore((state) => state.setStreaming);
  const setStreamAborter = useChatStore((state) => state.setStreamAborter);
  const abortStream = useChatStore((state) => state.abortStream);
  const models = useModelStore((state) => state.models);
  const modelsInitialized = useModelStore((state) => state.initialized);
  const modelError = useModelStore((state) => state.error);
  const refreshModels = useModelStore((state) => state.refresh);

  const [selectedModelId, setSelectedModelId] = useState(storedModelId);
  const [currentChat, setCurrentChat] = useState<Chat | null>(null);
  const [inputText, setInputText] = useState("");
  const [sendingChatId, setSendingChatId] = useState<string | null>(null);
  const [waitingForReply, setWaitingForReply] = useState(false);
  const [statusText, setStatusText] = useState<string>(chatText.statusLoadingModel);
  const [chatError, setChatError] = useState<string | null>(null);
  const [contextNotice, setContextNotice] = useState<string | null>(null);
  const [showLatestButton, setShowLatestButton] = useState(false);

  // Callbacks that outlive a draw read the conversation on screen here.
  const currentChatRef = useRef<Chat | null>(null);
  const currentAbort = useRef<AbortController | null>(null);
  const justCreatedChatId = useRef<string | null>(null);
  // A first send is creating its conversation: nothing on screen is busy yet.
  const creatingChat = useRef(false);
  const stickToBottom = useRef(true);
  const list = useRef<HTMLDivElement>(null);
  const textArea = useRef<HTMLTextAreaElement>(null);

  const activeChatId = chatId ?? currentChat?.id ?? null;
  const busy = activeChatId !== null && (routedStreaming || sendingChatId === activeChatId);
  const anyInstalled = models.some((model) => model.installed);
  const selectedModel =
    models.find((model) => model.id === selectedModelId && model.installed) ?? null;
  const hint = !anyInstalled
    ? chatText.noModelHint
    : selectedModel === null
      ? chatText.noSelectionHint
      : null;
  const messages = currentChat?.messages;
  const lastMessage = messages?.at(-1);
  const showWaiting =
    busy &&
    (waitingForReply ||
      (lastMessage?.role === "assistant" &&
        lastMessage.content === "" &&
        (lastMessage.thinking ?? "") === ""));

  const attachments = useAttachments({
    selectedModel,
    busy,
    chatId: currentChat?.id ?? null,
    setChatError,
  });
  const { dropImages, openImageViewer, openStoredImage } = attachments;

  const putOnScreen = useCallback((chat: Chat | null) => {
    currentChatRef.current = chat;
    setCurrentChat(chat);
  }, []);

  const showChat = useCallback(
    (chat: Chat | null, write = true, moveToTop = false) => {
      putOnScreen(chat);
      if (write && chat !== null) upsert(chat, moveToTop);
    },
    [putOnScreen, upsert],
  );

  const updateStoredChat = useCallback(
    (id: string, change: (chat: Chat) => Chat) => {
      const stored = storedChat(id);
      if (stored === undefined) return;
      const next = change(stored);
      upsert(next);
      if (currentChatRef.current?.id === id) putOnScreen(next);
    },
    [putOnScreen, upsert],
  );

  const selectModel = useCallback(
    (modelId: string) => {
      setSelectedModelId(modelId);
      const model = useModelStore.getState().models.find((m) => m.id === modelId);
      if (model?.supports_image !== true) dropImages();
      setChatError(null);
      storeModelId(modelId);
    },
    [dropImages],
  );

  useEffect(() => {
    if (!useModelStore.getState().initialized) void refreshModels();
  }, [refreshModels]);

  // A stored choice that is not installed gives way to the first installed model.
  useEffect(() => {
    if (!modelsInitialized) return;
    if (models.some((model) => model.installed && model.id === selectedModelId)) return;
    selectModel(models.find((model) => model.installed)?.id ?? "");
  }, [models, modelsInitialized, selectedModelId, selectModel]);

  // A new route: load its conversation.
  useEffect(() => {
    stickToBottom.current = true;
    setShowLatestButton(false);
    if (chatId !== undefined && chatId === justCreatedChatId.current) {
      // This page has just made the conversation and shows it already.
      justCreatedChatId.current = null;
      setChatError(null);
      return;
    }
    setChatError(null);
    setContextNotice(null);
    if (chatId === undefined) {
      putOnScreen(null);
      return;
    }
    putOnScreen(storedChat(chatId) ?? null);
    let routed = true;
    apiGetChat(chatId).then(
      (fresh) => {
        if (!routed) return;
        const answer = sharingMessages(storedChat(chatId), fresh);
        if (useChatStore.getState().streamingChatIds[chatId]) {
          const local = storedChat(chatId);
          if (local === undefined) return;
          const merged = mergeStreamingReply(local, answer);
          upsert(merged);
          putOnScreen(merged);
        } else {
          putOnScreen(answer);
          upsert(answer);
        }
      },
      (failure: unknown) => {
        if (routed) setChatError(failureText(failure));
      },
    );
    return () => {
      routed = false;
    };
  }, [chatId, putOnScreen, upsert]);

  // Whatever changes the store's copy of the routed conversation shows here.
  useEffect(() => {
    if (routedChat !== undefined) putOnScreen(routedChat);
  }, [routedChat, putOnScreen]);

  // Following a reply in flight: the runtime saves the growing reply, so its
  // copy may be ahead of the pieces this page has read.
  useEffect(() => {
    if (chatId === undefined || !routedStreaming) return;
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
  }, [chatId, routedStreaming, upsert]);

  useLayoutEffect(() => {
    const element = list.current;
    if (element === null) return;
    if (stickToBottom.current) scrollToBottom(element, busy ? "instant" : "smooth");
    else setShowLatestButton(true);
  }, [messages, busy]);

  function onListScroll() {
    const element = list.current;
    if (element === null) return;
    const near = element.scrollHeight - element.scrollTop - element.clientHeight < NEAR_BOTTOM;
    stickToBottom.current = near;
    if (near) setShowLatestButton(false);
  }

  function showLatest() {
    stickToBottom.current = true;
    setShowLatestButton(false);
    if (list.current !== null) scrollToBottom(list.current, "smooth");
  }

  async function takeStoredTitle(id: string) {
    try {
      const { title } = await apiGetChat(id);
      updateStoredChat(id, (chat) => (chat.title === title ? chat : { ...chat, title }));
    } catch {
      // The final fetch brings the title as well.
    }
  }

  /** Applies one answer event to the reply placeholder of its own conversation. */
  function applyEvent(
    id: string,
    reply: ReplyWriter,
    event: AnswerEvent,
    sending: { sawAttachments: boolean } | null,
  ) {
    switch (event.type) {
      case "preparing":
        if (sending === null) return;
        sending.sawAttachments = true;
        setStatusText(preparingText(event));
        return;
      case "generating":
        // The runtime says "generating" for every answer; the attachment text
        // is true only when the conversation holds attachments.
        if (sending?.sawAttachments) setStatusText(chatText.statusAnalysingAttachments);
        return;
      case "thinking":
      case "message": {
        const piece = event.content;
        if (typeof piece !== "string" || piece === "") return;
        setWaitingForReply(false);
        reply.add(event.type === "thinking" ? "thinking" : "content", piece);
        return;
      }
      case "error":
        if (currentChatRef.current?.id === id) {
          const text = typeof event.error === "string" ? event.error : "";
          setChatError(text === "" ? chatText.generationFailed : text);
        }
        return;
      case "context_truncated":
        if (sending !== null) setContextNotice(contextNoticeText(event));
        return;
    }
  }

  /** Marks the conversation as streaming, with the function that stops its reply. */
  function markStreaming(id: string, controller: AbortController, reply: ReplyWriter): () => void {
    const aborter = () => {
      void apiStopChat(id).catch(() => undefined);
      controller.abort();
      // The partial reply stays as far as it has come.
      reply.flush();
      // The stop shows at once, whatever the network does.
      releaseMark(id, aborter);
    };
    setStreaming(id, true);
    setStreamAborter(id, aborter);
    return aborter;
  }

  /** The end of a request: only the page's latest request owns the page's busy state. */
  function endRequest(
    id: string | null,
    controller: AbortController,
    aborter: (() => void) | null,
  ) {
    if (currentAbort.current === controller) {
      setSendingChatId((sending) => (sending === id ? null : sending));
      setWaitingForReply(false);
      currentAbort.current = null;
    }
    if (id !== null && aborter !== null) releaseMark(id, aborter);
  }

  async function sendMessage(given?: string) {
    const text = (given ?? inputText).trim();
    const pending = attachments.pendingAttachments;
    if ((text === "" && pending.length === 0) || busy || creatingChat.current) return;
    if (selectedModel === null) {
      setChatError(chatText.needModel);
      return;
    }
    if (pending.some((a) => a.kind === "image") && !selectedModel.vision_installed) {
      setChatError(chatText.needVision);
      return;
    }
    const modelId = selectedModel.id;
    let inserted = false;
    let eventsArrived = false;
    let id: string | null = null;
    let aborter: (() => void) | null = null;
    let reply: ReplyWriter | null = null;
    const now = Date.now();
    const sent: PendingAttachment[] = attachments.takeForSend();
    const userMessage = localUserMessage(text, sent.map(sentAttachment), now);
    const placeholder = replyPlaceholder(modelId, now);

    setInputText("");
    setChatError(null);
    setWaitingForReply(true);
    setStatusText(
      sent.length > 0 ? chatText.statusPreparingAttachments : chatText.statusLoadingModel,
    );
    const controller = new AbortController();
    currentAbort.current = controller;
    try {
      let chat = currentChatRef.current;
      if (chat === null) {
        creatingChat.current = true;
        try {
          chat = await apiCreateChat(modelId);
        } finally {
          creatingChat.current = false;
        }
        showChat(chat);
        justCreatedChatId.current = chat.id;
        navigate(`/c/${chat.id}`, { replace: true });
        controller.signal.throwIfAborted();
      }
      id = chat.id;
      setSendingChatId(id);
      const uploads = await Promise.all(sent.map(attachmentUpload));
      controller.signal.throwIfAborted();

      const base = storedChat(id) ?? chat;
      showChat({ ...base, messages: [...base.messages, userMessage, placeholder] }, true, true);
      inserted = true;
      const target = id;
      reply = createReplyWriter(placeholder.id, (change) => updateStoredChat(target, change));
      aborter = markStreaming(id, controller, reply);
      const sending = { sawAttachments: false };
      const writer = reply;
      const untitled = base.title === "" || base.title === frameText.untitledChat;
      await apiSendMessage(target, text, modelId, uploads, controller.signal, (event) => {
        // The runtime titles an untitled conversation when it stores the
        // question, before its first event; the list takes that title now,
        // not at the reply's end, also when the user has left the page.
        if (!eventsArrived && untitled) void takeStoredTitle(target);
        eventsArrived = true;
        applyEvent(target, writer, event, sending);
      });
      writer.flush();

      const answer = sharingMessages(storedChat(target), await apiGetChat(target));
      const stored = keepViewKeys(attachPreviewUrls(answer, sent), userMessage.id, placeholder.id);
      upsert(stored);
      if (currentChatRef.current?.id === target) putOnScreen(stored);
    } catch (failure) {
      const aborted = controller.signal.aborted;
      if (!aborted && !eventsArrived) {
        // Refused before the runtime stored anything: the question goes back
        // into the composer rather than vanish with the optimistic messages.
        if (inserted && id !== null) {
          updateStoredChat(id, (chat) => withoutMessages(chat, [userMessage.id, placeholder.id]));
        }
        attachments.restoreAfterFailedSend(sent);
        setInputText((typed) => (typed === "" ? text : `${text}\n${typed}`));
      } else if (!inserted) {
        attachments.restoreAfterFailedSend(sent);
      }
      if (!aborted) setChatError(failureText(failure));
    } finally {
      reply?.flush();
      endRequest(id, controller, aborter);
      attachments.finishSend(sent);
      textArea.current?.focus();
    }
  }

  async function regenerateReply() {
    const chat = currentChatRef.current;
    if (chat === null || busy || selectedModelId === "") return;
    const last = chat.messages.at(-1);
    if (last?.role !== "assistant") return;
    const controller = new AbortController();
    currentAbort.current = controller;
    setChatError(null);
    setWaitingForReply(true);
    setStatusText(chatText.statusLoadingModel);
    const placeholder = regeneratePlaceholder(last, selectedModelId, Date.now());
    showChat({ ...chat, messages: [...chat.messages.slice(0, -1), placeholder] }, true, true);
    const id = chat.id;
    setSendingChatId(id);
    const reply = createReplyWriter(placeholder.id, (change) => updateStoredChat(id, change));
    const aborter = markStreaming(id, controller, reply);
    let eventsArrived = false;
    try {
      await apiRegenerate(id, selectedModelId, controller.signal, (event) => {
        eventsArrived = true;
        applyEvent(id, reply, event, null);
      });
      reply.flush();
      const answer = sharingMessages(storedChat(id), await apiGetChat(id));
      const stored = keepViewKeys(answer, null, placeholder.id);
      upsert(stored);
      if (currentChatRef.current?.id === id) putOnScreen(stored);
    } catch (failure) {
      if (!controller.signal.aborted) {
        // Refused before anything streamed: the runtime still holds the old reply.
        if (!eventsArrived) {
          updateStoredChat(id, (stored) => ({
            ...stored,
            messages: stored.messages.map((m) => (m.id === placeholder.id ? last : m)),
          }));
        }
        setChatError(failureText(failure));
      }
    } finally {
      reply.flush();
      endRequest(id, controller, aborter);
    }
  }

  function stop() {
    if (chatId !== undefined) abortStream(chatId);
    else currentAbort.current?.abort();
    setWaitingForReply(false);
    setSendingChatId((sending) => (sending === activeChatId ? null : sending));
  }

  // The message list is memoised: it gets one callback for the page's life.
  const regenerateRef = useRef(regenerateReply);
  regenerateRef.current = regenerateReply;
  const onRegenerate = useCallback(() => void regenerateRef.current(), []);
  const renderAttachments = useCallback(
    (message: Message) => (
      <MessageAttachments
        message={message}
        onOpenImage={openImageViewer}
        onOpenStored={(messageId, index, name) => void openStoredImage(messageId, index, name)}
      />
    ),
    [openImageViewer, openStoredImage],
  );

  const hasMessages = messages !== undefined && messages.length > 0;
  const canSend =
    (inputText.trim() !== "" || attachments.pendingAttachments.length > 0) &&
    selectedModel !== null;
  const errorLine = chatError ?? modelError;

  return (
    <section className="chat-page">
      <header className="chat-header">
        <div className="local-status">
          <ShieldCheck size={15} />
          {chatText.localStatus}
        </div>
        <span className="chat-private-note">{chatText.privateNote}</span>
      </header>
      <div
        ref={list}
        className={hasMessages ? "messages" : "messages empty"}
        onScroll={onListScroll}
      >
        {hasMessages ? (
          <MessageList
            messages={messages}
            busy={busy}
            onRegenerate={onRegenerate}
            renderAttachments={renderAttachments}
          />
        ) : (
          <Welcome offerModels={!anyInstalled} onChooseModel={() => navigate("/models")} />
        )}
        {showWaiting && (
          <div className="thinking">
            <span />
            <span />
            <span /> {statusText}
          </div>
        )}
      </div>
      {showLatestButton && hasMessages && (
        <button type="button" className="scroll-latest-button" onClick={showLatest}>
          {chatText.scrollLatest}
        </button>
      )}
      <div className="composer-zone">
        {hint !== null && <div className="inline-hint">{hint}</div>}
        {errorLine !== null && <div className="inline-error">{errorLine}</div>}
        {contextNotice !== null && (
          <div className="context-notice">
            <span>{contextNotice}</span>
            <button type="button" onClick={() => navigate("/settings")}>
              {chatText.goToSettings}
            </button>
          </div>
        )}
        <Composer
          text={inputText}
          onTextChange={setInputText}
          placeholder={
            selectedModel !== null ? chatText.inputPlaceholder : chatText.inputPlaceholderNoModel
          }
          busy={busy}
          canSend={canSend}
          onSend={() => void sendMessage()}
          onStop={stop}
          textArea={textArea}
          tools={
            <>
              <ComposerModelPicker
                selectedId={selectedModelId}
                onSelect={selectModel}
                disabled={busy}
              />
              {selectedModel !== null && (
                <AttachmentPicker
                  fileInputRef={attachments.fileInputRef}
                  busy={busy}
                  pickingFile={attachments.pickingFile}
                  onPick={() => void attachments.openAttachmentPicker()}
                  onFileInputChange={attachments.onFileInputChange}
                />
              )}
            </>
          }
          attachments={
            <ComposerAttachmentList
              attachments={attachments.pendingAttachments}
              pickingFile={attachments.pickingFile}
              onOpenImage={openImageViewer}
              onRemove={attachments.removeAttachment}
            />
          }
        />
        <p className="composer-note">{chatText.composerNote}</p>
        <ImageViewer viewer={attachments.imageViewer} onClose={attachments.closeImageViewer} />
      </div>
    </section>
  );
}
