import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { AppRoot } from "./AppRoot";
import { useChatStore } from "./stores";
import "./styles.css";

// The conversation list is the longest wait of the start: it is asked for
// before the first render, so that it travels while the page draws itself.
// The frame's own refresh as it mounts takes this one's answer.
void useChatStore.getState().refresh();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <AppRoot />
  </StrictMode>,
);
