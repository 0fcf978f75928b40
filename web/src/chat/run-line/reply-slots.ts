// One slot per reply, kept at the end of the reply's article: the thread
// draws the article, and a slot is moved back in when the article is drawn
// anew. Slots of replies no longer listed are removed.
import { useLayoutEffect, useRef } from "react";

export function useReplySlots(ids: readonly string[], className: string): Map<string, HTMLElement> {
  const slots = useRef(new Map<string, HTMLElement>());
  for (const id of ids) {
    if (!slots.current.has(id)) {
      const slot = document.createElement("div");
      slot.className = className;
      slots.current.set(id, slot);
    }
  }
  useLayoutEffect(() => {
    for (const [id, slot] of slots.current) {
      const article = document.getElementById(`chat-message-${id}`);
      if (!ids.includes(id)) {
        slot.remove();
        slots.current.delete(id);
      } else if (article && slot.parentElement !== article) article.append(slot);
    }
  });
  return slots.current;
}
