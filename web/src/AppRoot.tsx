import { BrowserRouter, Navigate, Route, Routes } from "react-router";
import { AppShell } from "./components/AppShell";
import { SettingsPage } from "./pages/settings/SettingsPage";

// The chat and models pages come with their own components; until they are in
// place their routes leave the main panel empty.
export function AppRoot() {
  return (
    <BrowserRouter>
      <Routes>
        <Route element={<AppShell />}>
          <Route path="/" element={null} />
          <Route path="/c/:chatId" element={null} />
          <Route path="/models" element={null} />
          <Route path="/settings" element={<SettingsPage />} />
          <Route path="*" element={<Navigate to="/" replace />} />
        </Route>
      </Routes>
    </BrowserRouter>
  );
}
