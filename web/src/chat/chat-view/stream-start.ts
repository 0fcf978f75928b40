// When the reply now streaming began, for the status line's elapsed time;
// 0 while nothing streams.
import { useRef } from "react";

export function useStreamStart(streaming: boolean): number {
  const startedAt = useRef(0);
  if (streaming && startedAt.current === 0) startedAt.current = Date.now();
  if (!streaming) startedAt.current = 0;
  return startedAt.current;
}
