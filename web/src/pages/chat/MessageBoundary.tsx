import { Component } from "react";
import type { ReactNode } from "react";
import type { Message } from "../../api";
import { MessageRole } from "./MessageRole";

interface MessageBoundaryProps {
  /** The message drawn inside; shown as plain text when drawing it failed. */
  message: Message;
  children: ReactNode;
}

interface MessageBoundaryState {
  failed: boolean;
  /** The message the failure was met with: a changed one is tried again. */
  message: Message;
}

/**
 * One message that cannot be drawn shows its text plainly instead of taking
 * the whole page down with it; the rest of the conversation stays usable.
 */
export class MessageBoundary extends Component<MessageBoundaryProps, MessageBoundaryState> {
  state: MessageBoundaryState = { failed: false, message: this.props.message };

  static getDerivedStateFromError(): Partial<MessageBoundaryState> {
    return { failed: true };
  }

  static getDerivedStateFromProps(
    props: MessageBoundaryProps,
    state: MessageBoundaryState,
  ): Partial<MessageBoundaryState> | null {
    return props.message === state.message ? null : { failed: false, message: props.message };
  }

  render() {
    if (!this.state.failed) return this.props.children;
    const { message } = this.props;
    return (
      <article className={`message ${message.role}`}>
        <MessageRole role={message.role} />
        <div className="message-content plain">{message.content}</div>
      </article>
    );
  }
}
