import { isValidElement } from "react";
import type { ReactNode } from "react";

/** The plain text of what a rendered element holds, as the copy button writes it. */
export function codeBlockText(node: ReactNode): string {
  if (typeof node === "string") return node;
  if (typeof node === "number") return String(node);
  if (Array.isArray(node)) return node.map(codeBlockText).join("");
  if (isValidElement<{ children?: ReactNode }>(node)) return codeBlockText(node.props.children);
  return "";
}
