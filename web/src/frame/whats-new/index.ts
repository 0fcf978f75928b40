// The what's-new chunk: the release dialog's host, the notification centre
// and the release video player, loaded by the workspace on demand.
import "./whats-new.css";
export { NotificationCentre } from "./NotificationCentre";
export { WhatsNewHost } from "./WhatsNew";
