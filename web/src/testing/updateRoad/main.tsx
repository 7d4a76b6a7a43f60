// The page of the desktop update test: the real settings page and the real
// update prompt, and a driver that acts as the user. It presses "更新并重启"
// once the prompt offers an update, and reports what the settings page's
// version line shows (and any error line of the prompt) to the runtime, as a
// conversation whose model field holds the report; the test reads it back.
import { createRoot } from "react-dom/client";
import { apiCreateChat } from "../../api";
import { UpdatePrompt } from "../../frame/UpdatePrompt";
import { SettingsPage } from "../../pages/settings/SettingsPage";
import { appText, updateText } from "../../strings";
import "../../styles.css";

createRoot(document.getElementById("root")!).render(
  <>
    <SettingsPage />
    <UpdatePrompt />
  </>,
);

const reported = new Set<string>();
function report(text: string) {
  if (reported.has(text)) return;
  reported.add(text);
  void apiCreateChat(`road:${text}`).catch(() => reported.delete(text));
}

let pressed = false;
setInterval(() => {
  const version = document.querySelector(".about-row > span")?.textContent ?? "";
  // The default shows until the program has told its version.
  if (version !== "" && version !== appText.versionPrefix + appText.defaultAppVersion) {
    report(version);
  }
  const install = [...document.querySelectorAll<HTMLButtonElement>(".update-modal button")].find(
    (b) => b.textContent === updateText.install,
  );
  if (install !== undefined && !install.disabled && !pressed) {
    pressed = true;
    install.click();
  }
  const error = document.querySelector(".update-modal .inline-error")?.textContent;
  if (error) report(`error:${error}`);
}, 100);
