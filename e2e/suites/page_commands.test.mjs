// The native commands as the page calls them, on one program
// (support/suite.mjs): a run's report with the relay, the workbench's
// listing, reads and writes, git, the folder chooser, a permitted command,
// and the kernel's commands and gates. One program start, one display
// and one session bus for all of them.
//
// Run under tests/support/with-display.sh; ZENDRIK_DESKTOP_BINARY names the
// program.
import "../../tests/run_reports/run_reports_window.test.mjs";
import "../../tests/workbench/workbench_window.test.mjs";
import "../../tests/workbench/git_window.test.mjs";
import "../../tests/workbench/folder_chooser_window.test.mjs";
import "../../tests/agent_tools/tools_window.test.mjs";
// Last: it waits out the start-up watchdog (about 4 s after the program's
// start), which the tests before it have mostly spent.
import "../../tests/agent_kernel/kernel_window.test.mjs";
