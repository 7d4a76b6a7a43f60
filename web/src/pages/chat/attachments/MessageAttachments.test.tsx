import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";
import type { Message } from "../../../api";
import { attachmentText } from "../../../strings";
import { MessageAttachments } from "./MessageAttachments";

afterEach(cleanup);

const message: Message = {
  id: "m1",
  role: "user",
  content: "",
  created_at: "",
  attachments: [
    { name: "新.png", media_type: "image/png", size: 2048, kind: "image", preview_url: "blob:7" },
    { name: "旧.gif", media_type: "image/gif", size: 10, kind: "" },
    { name: "a.pdf", media_type: "application/pdf", size: 5, kind: "document" },
  ],
};

it("draws a thumbnail, a stored-image placeholder and a document, in order", () => {
  const onOpenImage = vi.fn();
  const onOpenStored = vi.fn();
  const view = render(
    <MessageAttachments message={message} onOpenImage={onOpenImage} onOpenStored={onOpenStored} />,
  );
  const boxes = view.container.querySelectorAll(".message-attachment");
  expect([...boxes].map((box) => box.querySelector("span")?.textContent)).toEqual([
    "新.png2.0 KB",
    "旧.gif10 B",
    "a.pdf5 B",
  ]);
  fireEvent.click(screen.getByTitle(attachmentText.enlargeImage));
  expect(onOpenImage).toHaveBeenCalledWith("新.png", "blob:7");
  // An older record without a kind is an image by its media type.
  fireEvent.click(screen.getByTitle(attachmentText.viewStored));
  expect(onOpenStored).toHaveBeenCalledWith("m1", 1, "旧.gif");
  expect(boxes[2].querySelector("button")).toBeNull();
});

it("falls back to the stored image when a thumbnail's URL was released meanwhile", () => {
  const onOpenStored = vi.fn();
  render(
    <MessageAttachments message={message} onOpenImage={vi.fn()} onOpenStored={onOpenStored} />,
  );
  fireEvent.error(screen.getByAltText("新.png"));
  expect(screen.queryByAltText("新.png")).toBeNull();
  fireEvent.click(screen.getAllByTitle(attachmentText.viewStored)[0]);
  expect(onOpenStored).toHaveBeenCalledWith("m1", 0, "新.png");
});
