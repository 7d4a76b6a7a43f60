import { ShieldCheck } from "lucide-react";
import { useEffect, useState } from "react";
import { apiGetHealth, apiGetSettings, apiPutSettings, invoke, isDesktopShell } from "../../api";
import type { HealthRecord, RuntimeSettings } from "../../api";
import { appText, settingsText } from "../../strings";

/** The context sizes offered, in tokens. */
export const CONTEXT_SIZES = [8192, 16384, 32768, 65536] as const;
/** What the select shows before the runtime has told its setting. */
const DEFAULT_CONTEXT_SIZE = 32768;

export function SettingsPage() {
  const [health, setHealth] = useState<HealthRecord | null>(null);
  const [settings, setSettings] = useState<RuntimeSettings | null>(null);
  const [settingsError, setSettingsError] = useState<string | null>(null);
  const [appVersion, setAppVersion] = useState<string>(appText.defaultAppVersion);

  useEffect(() => {
    let open = true;
    apiGetHealth().then(
      (record) => open && setHealth(record),
      () => undefined,
    );
    apiGetSettings().then(
      (record) => open && setSettings(record),
      () => open && setSettingsError(settingsText.readFailed),
    );
    if (isDesktopShell()) {
      invoke<string>("plugin:app|version").then(
        (version) => open && setAppVersion(version),
        () => undefined,
      );
    }
    return () => {
      open = false;
    };
  }, []);

  // The select keeps the stored value until the runtime answers with the new one.
  async function changeContextSize(value: string) {
    setSettingsError(null);
    try {
      setSettings(await apiPutSettings({ context_length: Number(value) }));
    } catch (failure) {
      const message = failure instanceof Error ? failure.message : "";
      setSettingsError(message || settingsText.saveFailed);
    }
  }

  const ready = health?.status === "ready";
  const engineLine = health?.engine_available
    ? settingsText.engineReady
    : health?.engine_message || settingsText.waitingForRuntime;
  return (
    <div className="content-page settings-page">
      <header className="page-header">
        <h1>{settingsText.heading}</h1>
      </header>
      <section className="settings-card">
        <h2>{settingsText.runtimeHeading}</h2>
        <div className="setting-row">
          <div className={ready ? "status-dot ok" : "status-dot warn"} />
          <div>
            <strong>{ready ? settingsText.runtimeReady : settingsText.runtimeDown}</strong>
            <p>{engineLine}</p>
          </div>
          <span className="setting-value">{health?.version || appText.missingValue}</span>
        </div>
      </section>
      <section className="settings-card">
        <h2>{settingsText.contextHeading}</h2>
        <div className="setting-row">
          <div>
            <strong>{settingsText.contextSize}</strong>
            <p>{settingsText.contextLine}</p>
          </div>
          <select
            className="context-size-select"
            aria-label={settingsText.contextSize}
            value={settings?.context_length ?? DEFAULT_CONTEXT_SIZE}
            disabled={settings === null}
            onChange={(event) => void changeContextSize(event.target.value)}
          >
            {CONTEXT_SIZES.map((size) => (
              <option key={size} value={size}>
                {settingsText.contextOption(size / 1024)}
              </option>
            ))}
          </select>
        </div>
        {settingsError !== null && <p className="setting-error">{settingsError}</p>}
      </section>
      <section className="settings-card">
        <h2>{settingsText.dataHeading}</h2>
        <div className="privacy-list">
          <div>
            <ShieldCheck size={19} />
            <span>
              <strong>{settingsText.staysLocal}</strong>
              <small>{settingsText.staysLocalLine}</small>
            </span>
          </div>
        </div>
      </section>
      <section className="settings-card about-row">
        <div>
          <strong>{appText.productName}</strong>
          <p>{appText.slogan}</p>
        </div>
        <span>
          {appText.versionPrefix}
          {appVersion}
        </span>
      </section>
    </div>
  );
}
