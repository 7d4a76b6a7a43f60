// The records the runtime answers with, as the page reads them.

export interface RuntimeConnection {
  base_url: string;
  token: string;
}

export interface HealthRecord {
  status: string;
  version: string;
  engine_available: boolean;
  engine_message: string;
  active_model: string;
}

export interface RuntimeSettings {
  context_length: number;
}

export interface Attachment {
  name: string;
  media_type: string;
  size: number;
  kind: string;
  path?: string;
  /** Page only: the thumbnail URL of an image this page has just sent. */
  preview_url?: string;
}

export interface Message {
  id: string;
  role: string;
  content: string;
  thinking?: string;
  model?: string;
  attachments?: Attachment[];
  created_at: string;
  /**
   * Page only: on a reply placeholder of a regeneration, when the page asked
   * for it. A stored reply older than that is the one being replaced, which
   * the runtime holds until it drops it, under an id the page may never have
   * seen (a stopped reply keeps the page's own).
   */
  requested_at?: string;
  /**
   * Page only: the id under which the page drew this message before the
   * runtime stored it, so that the stored copy takes the drawn one's place.
   */
  view_key?: string;
}

export interface Chat {
  id: string;
  title: string;
  model: string;
  created_at: string;
  updated_at: string;
  messages: Message[];
}

export interface Model {
  id: string;
  name: string;
  provider: string;
  parameters: string;
  quantization: string;
  tier: string;
  recommendation: string;
  capabilities: string[];
  supports_image: boolean;
  vision_size?: number;
  vision_installed: boolean;
  source: string;
  recommended: boolean;
  description: string;
  filename: string;
  size: number;
  min_memory: number;
  context_length: number;
  license: string;
  installed: boolean;
  // Fields the model store adds; the runtime never sends them.
  downloading?: boolean;
  download_progress?: number;
  download_completed?: number;
  download_total?: number;
  download_speed?: number;
}

/** One attached file as the page sends it inside a message. */
export interface AttachmentUpload {
  name: string;
  media_type: string;
  data: string;
}

/** One event of an answer stream, handed on unchanged. */
export interface AnswerEvent {
  type: string;
  [field: string]: unknown;
}

export type OnStreamEvent = (event: AnswerEvent) => void;

export type OnProgress = (percent: number, completed: number, total: number) => void;
