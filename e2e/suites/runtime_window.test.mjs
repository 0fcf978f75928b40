// The runtime manager's commands through the window of one program
// (support/suite.mjs), whose HOME holds the runtime's folder: the status
// and the machine summary, the install's failure offline, the update check
// and install, the doctor with
// its save dialog, and the chat's composer with a runtime model (the offer
// to raise the runtime's window, the reasoning effort), and the chat's
// mascot on a slow reply. One program start, one display and one session bus
// for all of them.
//
// Run under tests/support/with-display.sh; ZENDRIK_DESKTOP_BINARY names the
// program, ZENDRIK_RUNTIME_STAND_IN, ZENDRIK_RUNTIME_RELEASES,
// ZENDRIK_RUNTIME_STAND_IN_DIR and ZENDRIK_DOCTOR_STAND_IN the stand-ins
// the members name.
import "../runtime.test.mjs";
import "../runtime_offline.test.mjs";
import "../runtime_install.test.mjs";
import "../runtime_doctor.test.mjs";
import "../runtime_chat.test.mjs";
import "../tikku_window.test.mjs";
