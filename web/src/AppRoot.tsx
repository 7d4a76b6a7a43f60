import { BrowserRouter, Navigate, Route, Routes } from "react-router";
import { AppShell } from "./frame/AppShell";
import { UpdatePrompt } from "./frame/UpdatePrompt";
import { ChatPage } from "./pages/chat/ChatPage";
import { ModelsPage } from "./pages/models/ModelsPage";
import { SettingsPage } from "./pages/settings/SettingsPage";

// "/" and "/c/:chatId" draw one and the same chat page: moving between them
// keeps its text, attachments and model, and only loads the conversation.
export function AppRoot() {
  return (
    <BrowserRouter>
      <Routes>
        <Route element={<AppShell />}>
          <Route path="/" element={<ChatPage />} />
          <Route path="/c/:chatId" element={<ChatPage />} />
          <Route path="/models" element={<ModelsPage />} />
          <Route path="/settings" element={<SettingsPage />} />
          <Route path="*" element={<Navigate to="/" replace />} />
        </Route>
      </Routes>
      <UpdatePrompt />
    </BrowserRouter>
  );
}
