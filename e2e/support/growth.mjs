// What the thread showed while a reply streamed: a page observer records
// every text of the last reply's prose and every status line it showed, so a
// test sees the reply grow however fast the page draws, and reads the record
// once the reply has ended.

// Starts a fresh record; the next reply's growth is kept in it.
export const watchReplyGrowth = (session) =>
  session.execute(
    `window.__replyGrowth?.observer.disconnect();
     const record = { texts: [], statuses: [] };
     const note = () => {
       const replies = document.querySelectorAll(".chat-view .chat-message--assistant");
       const last = replies[replies.length - 1];
       if (!last) return;
       const text = [...last.querySelectorAll(".markdown")].map((node) => node.textContent).join("");
       if (text !== "" && text !== record.texts[record.texts.length - 1]) record.texts.push(text);
       const status = document.querySelector(".chat-view .activity-status__text")?.textContent;
       if (status && status !== record.statuses[record.statuses.length - 1]) record.statuses.push(status);
     };
     const observer = new MutationObserver(note);
     observer.observe(document.body, { subtree: true, childList: true, characterData: true });
     window.__replyGrowth = { observer, record };
     return true;`,
  );

// The record so far: {texts, statuses}, each in the order shown.
export const replyGrowth = (session) => session.execute(`return window.__replyGrowth.record;`);
