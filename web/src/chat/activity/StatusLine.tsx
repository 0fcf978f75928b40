// The status line of a streaming reply with the run's elapsed time, ticking
// every second.
import { useEffect, useState } from "react";
import { formatDuration } from "./plural";
import { statusOfRun, statusText, type StatusInput } from "./status";
import type { ExecItem } from "./types";
import "./texts";

export interface StatusLineProps {
  // When the run started (epoch milliseconds).
  startedAt: number;
  // Either the conditions themselves or the run record and items they are
  // read from.
  status?: Omit<StatusInput, "elapsedMs">;
  run?: unknown;
  items?: ExecItem[];
  now?: () => number;
}

export function StatusLine({ startedAt, status, run, items = [], now = Date.now }: StatusLineProps) {
  const [time, setTime] = useState(now);
  useEffect(() => {
    const timer = setInterval(() => setTime(now()), 1000);
    return () => clearInterval(timer);
  }, [now]);
  const elapsedMs = Math.max(0, time - startedAt);
  const input: StatusInput = status ? { ...status, elapsedMs } : statusOfRun(run, items, elapsedMs);
  return (
    <div className="activity-status" role="status">
      <span className="activity-status__text">{statusText(input)}</span>
      <span className="activity-status__time">{formatDuration(elapsedMs / 1000)}</span>
    </div>
  );
}
