import { BrowserRouter, Navigate, Route, Routes } from "react-router";
import { AppShell } from "./components/AppShell";
import { ModelsPage } from "./pages/models/ModelsPage";
import { SettingsPage } from "./pages/settings/SettingsPage";

// The chat page comes with its own components; until it is in place its
// routes leave the main panel empty.
export function AppRoot() {
  return (
    <BrowserRouter>
      <Routes>
        <Route element={<AppShell />}>
          <Route path="/" element={null} />
          <Route path="/c/:chatId" element={null} />
          <Route path="/models" element={<ModelsPage />} />
          <Route path="/settings" element={<SettingsPage />} />
          <Route path="*" element={<Navigate to="/" replace />} />
        </Route>
      </Routes>
    </BrowserRouter>
  );
}
