// The interface in the page of one program (support/suite.mjs): its boot
// and bridge, the product's own chunks placed in the page (the
// presentation frame, the document views, a legal document's PDF, the
// document tools, the MCP layer), the page's notification, accounts of their
// own in the one program, a run's activity with the chat list's attention,
// a chat's turn (its memory recall, its English texts), screens read whole
// at the window's narrowest, a web service page whose site does not answer
// until "Повторить", the composer's menus closing on Escape and a click
// outside, the sentences shown for failures (a model out of reach, a local
// provider's check) and the chat's work area at the default and the
// smallest window size. One program start, one display and one session bus
// for all of them.
//
// Run under tests/support/with-display.sh; ZENDRIK_DESKTOP_BINARY names the
// program.
import "../interface.test.mjs";
import "../presentation_frame.test.mjs";
import "../document-views.test.mjs";
import "../legal_documents.test.mjs";
import "../documents.test.mjs";
import "../mcp_layer.test.mjs";
import "../notifications.test.mjs";
import "../suite_accounts.test.mjs";
import "../run_activity.test.mjs";
import "../chat_turn.test.mjs";
import "../screen_layout.test.mjs";
import "../service_pages.test.mjs";
import "../composer_menus.test.mjs";
import "../error_texts.test.mjs";
import "../work_area.test.mjs";
