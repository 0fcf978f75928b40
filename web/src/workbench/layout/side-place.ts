// Where the side panel stands in the chat screen, from the width of the chat
// area. The message column never gets narrower than MESSAGE_COLUMN_MIN: the
// panel stands beside the conversation at its stored width while that
// leaves the column its minimum, narrows down to its own minimum when it
// does not, and below that lies over the conversation as a drawer (the
// conversation keeps its whole width underneath; the drawer leaves a strip
// of it showing at the left and ends above the composer). An expanded
// panel takes the whole area. The stored width is never changed here.
import { SIDE_WIDTH } from "./normalize";

export const MESSAGE_COLUMN_MIN = 420;
// The strip of the conversation a drawer leaves showing at its left.
export const DRAWER_MARGIN = 48;

export type SidePlace = { mode: "beside"; width: number } | { mode: "drawer"; width: number } | { mode: "full" };

export function placeSide(areaWidth: number, sideWidth: number, expanded: boolean): SidePlace {
  if (expanded) return { mode: "full" };
  // Not measured yet (the first drawing, a hidden screen): the stored width.
  if (!(areaWidth > 0)) return { mode: "beside", width: sideWidth };
  const room = areaWidth - MESSAGE_COLUMN_MIN;
  if (room >= SIDE_WIDTH.min) return { mode: "beside", width: Math.min(sideWidth, room) };
  const drawer = Math.min(sideWidth, areaWidth - DRAWER_MARGIN);
  return { mode: "drawer", width: Math.max(drawer, Math.min(SIDE_WIDTH.min, areaWidth)) };
}
