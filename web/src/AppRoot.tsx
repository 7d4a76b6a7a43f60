import { BrowserRouter, Navigate, Outlet, Route, Routes } from "react-router";

// The frame and the pages are drawn by their own components; until they are
// in place the routes show the bare layout.
function Frame() {
  return (
    <div className="app-shell">
      <aside className="sidebar" />
      <main className="main-panel">
        <Outlet />
      </main>
    </div>
  );
}

export function AppRoot() {
  return (
    <BrowserRouter>
      <Routes>
        <Route element={<Frame />}>
          <Route path="/" element={null} />
          <Route path="/c/:chatId" element={null} />
          <Route path="/models" element={null} />
          <Route path="/settings" element={null} />
          <Route path="*" element={<Navigate to="/" replace />} />
        </Route>
      </Routes>
    </BrowserRouter>
  );
}
