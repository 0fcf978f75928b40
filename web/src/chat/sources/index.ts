// Sources named in a request, and the tools the engine performs itself.
export { attachmentPaths, extractSources, MAX_SOURCES, normalizeSourcePath, sourceEntries, sourceId, type SourceEntry } from "./extract";
export { aboutDocuments, namesSources, sourcesNotice } from "./request";
export {
  chatServers,
  CLOCK_SERVER,
  HISTORY_SERVER,
  JOURNAL_TOOL_NAMES,
  runEngineTools,
  SOURCES_SERVER,
  withEngineTools,
} from "./declarations";
export { AGENT_MODE_TEXT, registerSourceTools, relaySource } from "./handler";
