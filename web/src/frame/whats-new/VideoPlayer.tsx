// The release video player. WebKitGTK plays no media from the app's own
// scheme, so the video's bytes are fetched and played from a blob URL,
// revoked when the player closes. It starts at once; the chosen volume
// carries over to the next video. Full screen is the system's when the page
// may take it, else an expanded dialog; Escape leaves full screen first and
// closes the player after.
import { useEffect, useRef, useState } from "react";
import { formatPlayerTime, type ReleaseVideo } from "./releases";
import { WHATS_NEW_TEXTS as T } from "./texts";

// The volume chosen last, for every video this page plays.
const kept = { volume: 1, muted: false };

export interface VideoPlayerProps {
  video: ReleaseVideo;
  onClose(): void;
}

export function VideoPlayer({ video, onClose }: VideoPlayerProps) {
  const dialog = useRef<HTMLDivElement | null>(null);
  const player = useRef<HTMLVideoElement | null>(null);
  const [url, setUrl] = useState<string | null>(null);
  const [playing, setPlaying] = useState(false);
  const [time, setTime] = useState(0);
  const [duration, setDuration] = useState(0);
  const [volume, setVolume] = useState(kept.volume);
  const [muted, setMuted] = useState(kept.muted);
  const [expanded, setExpanded] = useState(false);
  const [systemFullscreen, setSystemFullscreen] = useState(false);

  useEffect(() => {
    let made: string | null = null;
    let alive = true;
    void fetch(video.src)
      .then((response) => (response.ok ? response.blob() : Promise.reject(new Error(String(response.status)))))
      .then((blob) => {
        if (!alive) return;
        // A server that does not name the type leaves the media player to
        // guess; the release videos are WebM.
        made = URL.createObjectURL(blob.type.startsWith("video/") ? blob : new Blob([blob], { type: "video/webm" }));
        setUrl(made);
      })
      .catch((error) => console.warn("[whats-new] video", error));
    return () => {
      alive = false;
      if (made) URL.revokeObjectURL(made);
    };
  }, [video.src]);

  // The element follows the chosen volume; volume 0 is silence.
  useEffect(() => {
    kept.volume = volume;
    kept.muted = muted;
    const element = player.current;
    if (!element) return;
    element.volume = volume;
    element.muted = muted || volume === 0;
  }, [volume, muted, url]);

  useEffect(() => {
    const element = player.current;
    if (!url || !element) return;
    // Without a gesture the page may play only silently: then it starts
    // muted rather than not at all.
    element.play().catch(() => {
      element.muted = true;
      void element.play().catch(() => {});
    });
  }, [url]);

  useEffect(() => {
    const onChange = () => setSystemFullscreen(document.fullscreenElement === dialog.current && dialog.current !== null);
    document.addEventListener("fullscreenchange", onChange);
    return () => document.removeEventListener("fullscreenchange", onChange);
  }, []);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || event.defaultPrevented) return;
      event.preventDefault();
      event.stopPropagation();
      if (document.fullscreenElement) void document.exitFullscreen().catch(() => {});
      else if (expanded) setExpanded(false);
      else onClose();
    };
    document.addEventListener("keydown", onKey, true);
    return () => document.removeEventListener("keydown", onKey, true);
  }, [expanded, onClose]);

  // Leaves the system's full screen when the player closes in it.
  useEffect(
    () => () => {
      if (document.fullscreenElement && document.fullscreenElement === dialog.current) void document.exitFullscreen().catch(() => {});
    },
    [],
  );

  const toggleFullscreen = () => {
    if (document.fullscreenElement) {
      void document.exitFullscreen().catch(() => {});
      return;
    }
    if (expanded) {
      setExpanded(false);
      return;
    }
    const element = dialog.current;
    const refused = () => setExpanded(true);
    if (!element || typeof element.requestFullscreen !== "function") return refused();
    try {
      void element.requestFullscreen().catch(refused);
    } catch {
      refused();
    }
  };

  const togglePlay = () => {
    const element = player.current;
    if (!element) return;
    if (element.paused) void element.play().catch(() => {});
    else element.pause();
  };

  const silent = muted || volume === 0;
  // Sound back on after volume 0 comes back at full volume.
  const toggleMute = () => {
    if (!silent) return setMuted(true);
    setMuted(false);
    if (volume === 0) setVolume(1);
  };
  const full = expanded || systemFullscreen;
  return (
    <div className="video-player__backdrop" data-expanded={expanded ? "" : undefined}>
      <div
        ref={dialog}
        className="video-player"
        role="dialog"
        aria-modal="true"
        aria-label={T.player}
        data-expanded={expanded ? "" : undefined}
      >
        <button type="button" className="video-player__close" aria-label={T.closePlayer} onClick={onClose}>
          ×
        </button>
        <video
          ref={player}
          className="video-player__video"
          src={url ?? undefined}
          poster={video.poster}
          playsInline
          onPlay={() => setPlaying(true)}
          onPause={() => setPlaying(false)}
          onTimeUpdate={(event) => setTime(event.currentTarget.currentTime)}
          onLoadedMetadata={(event) => setDuration(event.currentTarget.duration)}
          onClick={togglePlay}
        />
        <div className="video-player__controls">
          <button type="button" aria-label={playing ? T.pause : T.play} onClick={togglePlay}>
            {playing ? "❚❚" : "▶"}
          </button>
          <input
            type="range"
            aria-label={T.seek}
            min={0}
            max={duration || 0}
            step={0.1}
            value={Math.min(time, duration || 0)}
            onChange={(event) => {
              const at = Number(event.currentTarget.value);
              if (player.current) player.current.currentTime = at;
              setTime(at);
            }}
          />
          <span className="video-player__time">
            {formatPlayerTime(time)} / {formatPlayerTime(duration)}
          </span>
          <button type="button" aria-label={silent ? T.unmute : T.mute} onClick={toggleMute}>
            {silent ? "🔇" : "🔊"}
          </button>
          <input
            type="range"
            aria-label={T.volume}
            min={0}
            max={1}
            step={0.05}
            value={silent ? 0 : volume}
            onChange={(event) => {
              const next = Number(event.currentTarget.value);
              setVolume(next);
              setMuted(next === 0);
            }}
          />
          <button type="button" aria-label={full ? T.leaveFullscreen : T.fullscreen} onClick={toggleFullscreen}>
            ⛶
          </button>
        </div>
      </div>
    </div>
  );
}
