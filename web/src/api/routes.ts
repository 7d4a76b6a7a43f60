// One thin function per route of the runtime's HTTP API.
import { runtimeText } from "../strings";
import { readChatList } from "./chatList";
import { readJSONBody } from "./jsonBody";
import { runtimeFetch } from "./runtimeFetch";
import { readAnswerStream, readDownloadStream } from "./streams";
import type {
  AttachmentUpload,
  Chat,
  HealthRecord,
  Model,
  OnProgress,
  OnStreamEvent,
  RuntimeSettings,
} from "./types";

const chatPath = (chatId: string) => `/v1/chats/${encodeURIComponent(chatId)}`;

async function getJSON<T>(path: string): Promise<T> {
  return readJSONBody<T>(await runtimeFetch(path));
}

async function send(method: string, path: string, body?: unknown, signal?: AbortSignal) {
  return runtimeFetch(path, {
    method,
    body: body === undefined ? undefined : JSON.stringify(body),
    signal,
  });
}

// The answers to these routes say nothing the page needs; dropping the body
// frees the connection.
function discard(response: Response): void {
  void response.body?.cancel().catch(() => undefined);
}

export function apiGetHealth(): Promise<HealthRecord> {
  return getJSON<HealthRecord>("/v1/health");
}

export function apiGetSettings(): Promise<RuntimeSettings> {
  return getJSON<RuntimeSettings>("/v1/settings");
}

export async function apiPutSettings(settings: RuntimeSettings): Promise<RuntimeSettings> {
  const response = await send("PUT", "/v1/settings", { context_length: settings.context_length });
  return (await response.json()) as RuntimeSettings;
}

export async function apiListModels(signal?: AbortSignal): Promise<Model[]> {
  const answer = (await (await runtimeFetch("/v1/models", { signal })).json()) as {
    models?: Model[] | null;
  };
  return answer.models ?? [];
}

export async function apiPullModel(
  modelId: string,
  signal: AbortSignal,
  onProgress: OnProgress,
): Promise<void> {
  const response = await send("POST", "/v1/models/pull", { model: modelId }, signal);
  await readDownloadStream(
    response,
    onProgress,
    runtimeText.downloadStreamMissing,
    runtimeText.modelDownloadFailed,
  );
}

export async function apiPullVision(
  modelId: string,
  signal: AbortSignal,
  onProgress: OnProgress,
): Promise<void> {
  const response = await send("POST", "/v1/models/pull-vision", { model: modelId }, signal);
  await readDownloadStream(
    response,
    onProgress,
    runtimeText.downloadStreamMissing,
    runtimeText.visionDownloadFailed,
  );
}

export async function apiDeleteModel(modelId: string): Promise<void> {
  discard(await send("POST", "/v1/models/delete", { model: modelId }));
}

export async function apiListChats(): Promise<Chat[]> {
  return readChatList(await runtimeFetch("/v1/chats"));
}

export function apiGetChat(chatId: string): Promise<Chat> {
  return getJSON<Chat>(chatPath(chatId));
}

/** The stored image's bytes; the Blob carries the media type of the answer. */
export async function apiGetAttachment(
  chatId: string,
  messageId: string,
  index: number,
): Promise<Blob> {
  const path = `${chatPath(chatId)}/messages/${encodeURIComponent(messageId)}/attachments/${index}`;
  return (await runtimeFetch(path)).blob();
}

export async function apiCreateChat(modelId: string): Promise<Chat> {
  return (await (await send("POST", "/v1/chats", { model: modelId })).json()) as Chat;
}

export async function apiDeleteChat(chatId: string): Promise<void> {
  discard(await send("DELETE", chatPath(chatId)));
}

export async function apiRenameChat(chatId: string, title: string): Promise<void> {
  discard(await send("PATCH", chatPath(chatId), { title }));
}

export async function apiSendMessage(
  chatId: string,
  content: string,
  modelId: string,
  attachments: AttachmentUpload[],
  signal: AbortSignal,
  onStreamEvent: OnStreamEvent,
): Promise<void> {
  const body = { content, model: modelId, attachments };
  const response = await send("POST", `${chatPath(chatId)}/messages`, body, signal);
  await readAnswerStream(response, onStreamEvent, runtimeText.answerStreamMissing);
}

export async function apiRegenerate(
  chatId: string,
  modelId: string,
  signal: AbortSignal,
  onStreamEvent: OnStreamEvent,
): Promise<void> {
  const response = await send("POST", `${chatPath(chatId)}/regenerate`, { model: modelId }, signal);
  await readAnswerStream(response, onStreamEvent, runtimeText.answerStreamMissing);
}

export async function apiStopChat(chatId: string): Promise<void> {
  discard(await send("POST", `${chatPath(chatId)}/stop`));
}
