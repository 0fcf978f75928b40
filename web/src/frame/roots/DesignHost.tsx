// The design editor's host page: the editor's loopback page in a frame
// filling the window.
import { useEffect, useState } from "react";

export function DesignHost({ url }: { url: string }) {
  const [loaded, setLoaded] = useState(false);
  useEffect(() => {
    document.title = "Zendrik Design";
  }, []);
  return (
    <div className="design-host">
      {loaded ? null : <div className="design-host__loading">Открываем файл…</div>}
      <iframe
        className="design-host__frame"
        src={url}
        title="Zendrik Design"
        allow="clipboard-read; clipboard-write; local-fonts; fullscreen"
        allowFullScreen
        onLoad={() => setLoaded(true)}
      />
    </div>
  );
}

// The editor URL of the page's "designEditor" parameter when its host is
// the loopback address by name or number; anything else selects the app.
export function designEditorUrl(search: string): string | null {
  const value = new URLSearchParams(search).get("designEditor");
  if (!value) return null;
  try {
    const url = new URL(value);
    if (url.protocol !== "http:" && url.protocol !== "https:") return null;
    return url.hostname === "127.0.0.1" || url.hostname === "localhost" ? url.href : null;
  } catch {
    return null;
  }
}
