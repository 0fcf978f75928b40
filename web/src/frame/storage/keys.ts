// Every key the interface keeps in the page's local storage, with its
// owner. Code names a key only through this module (a test checks that no
// key literal appears anywhere else). Keys marked "+ account" or "+ …" are
// prefixes: the owner appends ":" + the account key, or further parts.
export const STORAGE_KEYS = {
  // Work shell and chrome.
  workShell: "zendrik-desktop.work-shell.v1",
  sidebarWidth: "zendrik_sidebar_width_v1", // pixels as text
  // Settings, first run, account spaces.
  settings: "zendrik_desktop_settings_v1",
  modelProviders: "zendrik_desktop_model_providers_v1", // + account
  contextAutoMigrated: "zendrik_desktop_context_auto_v1",
  setup: "zendrik-desktop.setup.v1",
  currentSpace: "zendrik_current_space",
  currentWorkspace: "zendrik_current_ws",
  // Telemetry.
  installId: "zendrik-desktop.install-id",
  telemetryQueue: "zendrik-desktop.telemetry.queue",
  telemetryCounters: "zendrik-desktop.telemetry.counters",
  telemetryOnce: "zendrik-desktop.telemetry.once",
  telemetryOpenDay: "zendrik-desktop.telemetry.open-day",
  telemetryFirstOpen: "zendrik-desktop.telemetry.first-open",
  whatsNew: "zendrik-desktop.whats-new.v1",
  notifications: "zendrik-desktop.notifications.v1", // + account
  // Chats, projects and the chat sidebar.
  desktopState: "zendrik_desktop_state",
  chatSessions: "zendrik_desktop_chat_sessions_v1", // + account
  chat: "zendrik-desktop.chat", // + …
  chatPreferences: "zendrik-desktop.chat-preferences", // + …
  chatSummaryPinned: "zendrik-desktop.chat-summary-pinned",
  chatAttentionSeen: "zendrik-desktop.chat-attention-seen", // + …
  summaryHidden: "zendrik-desktop.summary-hidden", // + …
  projects: "zendrik_desktop_projects_v1",
  sidebarFolders: "zendrik_desktop_sidebar_folders_v1",
  sidebarSections: "zendrik_desktop_sidebar_sections_v1",
  // Models and providers in the chat.
  selectedModel: "zendrik-desktop.selected-model",
  modelRegistry: "zendrik_desktop_model_registry_v2",
  modelOverrides: "zendrik_desktop_model_overrides_v1", // + account; the bare key: the shared record of earlier versions
  modelPhaseStats: "zendrik_desktop_model_phase_stats_v1",
  modelCatalogRemote: "zendrik_desktop_model_catalog_remote_v1",
  agentModelProfiles: "zendrik_agent_model_profiles_v1",
  agentStreamShapes: "zendrik_agent_stream_shapes",
  modelVisibility: "zendrik-desktop.model-visibility.v1", // + …
  // Tool permissions, MCP servers, skills switched off.
  toolRules: "zendrik_desktop_tool_rules_v1",
  mcpServers: "zendrik_desktop_mcp_servers_v1", // + account
  skillsDisabled: "zendrik_desktop_skills_disabled_v1",
  // Memory and run diagnostics.
  memory: "zendrik-desktop.memory", // + "." + account
  memoryAnalysis: "zendrik-desktop.memory-analysis", // + …
  agentDiagnostics: "zendrik.agentDiagnostics",
  errorReportsSent: "zendrik.errorReports.sent",
  // KIV.
  kiv: "zendrik-desktop.kiv", // + account + …
  kivPlanNotes: "zendrik.kivPlanNotes.v1", // + …
  kivSearch: "zendrik.kiv-search", // + …
  kivPlanView: "zk-kiv-plan-view",
  // Voice input.
  micDevice: "zendrik-desktop.mic-device",
  micHold: "zendrik-desktop.mic-hold",
  micPermission: "zendrik-desktop.mic-permission",
  voiceInputEnabled: "zendrik-desktop.voice-input-enabled",
  // Workbench, side tabs, tests and flows.
  workbenchLayout: "zendrik-desktop.workbench.layout",
  workbench: "zendrik-desktop.workbench.v2", // + "." + account
  windowTabs: "zendrik-desktop.window-tabs.v1", // + "." + account, read once and migrated
  workbenchBrowser: "zendrik-desktop.workbench.browser", // + …
  sideChat: "zendrik-desktop.side-chat", // + …
  testsCommand: "zendrik-desktop.tests-command", // + …
  flowSchedules: "zendrik-desktop.flow-schedules",
  flowRuns: "zendrik-desktop.flow-runs", // + …
  // Built-in browser.
  browserExtensionsHidden: "zendrik-desktop.browser.extensions-hidden",
  browserSnapshots: "zendrik-desktop.browser.snapshots",
  localSites: "zendrik.localSites",
  // Notes.
  notionDocuments: "zendrik-desktop.notion.documents.v1",
  noteRecord: "zendrik-desktop.note-record", // + …
  notesStoreImported: "zendrik-desktop.notes-store.imported", // + account
  notesCacheList: "zendrik-desktop.notes-cache.list",
  notesCacheNote: "zendrik-desktop.notes-cache.note",
  noteEmojiRecent: "zk-note-emoji-recent",
  noteSynced: "zk-note-synced",
  collectionView: "zendrik-desktop.collection-view", // + …
  // Boards.
  drawBoard: "zendrik-desktop.draw-board", // + …
  drawUserTheme: "userTheme",
  drawArrowRoute: "zendrikDrawArrowRoute",
  drawCanvasBg: "zendrikDrawCanvasBg",
  drawGrid: "zendrikDrawGrid",
  drawLang: "zendrikDrawLang",
  drawTheme: "zendrikDrawTheme",
  drawToolLock: "zendrikDrawToolLock",
  // Design files, inbox, marketplace.
  designFiles: "zendrik-desktop.design.files.v1",
  mailAvatarCache: "zendrik.mail-avatar-cache.v1",
  marketplaceCache: "zendrik_desktop_marketplace_cache_v1",
  marketTab: "zendrik_desktop_market_tab_v1",
  // Mascot.
  tikkuPlace: "zendrik-desktop.tikku-place.v1",
  tikkuRunnerBest: "zendrik-desktop.tikku-runner-best",
  tikkuIntro: "zendrik_tikku_intro_v1",
  tikkuRecentVariants: "zendrik_tikku_recent_variants_v1",
  tikkuHintedProjects: "zendrik_tikku_hinted_projects_v1",
  // Earlier names: read once, moved to the keys that replaced them, removed.
  legacyKavorentState: "zendrik_kavorent_state",
  legacyKavorentSettings: "zendrik_kavorent_settings_v1",
  legacyKavorentChatSessions: "zendrik_kavorent_chat_sessions_v1",
  legacyKavorentChat: "zendrik-kavorent.chat", // + …
  legacyKavorentSelectedModel: "zendrik-kavorent.selected-model",
} as const;

export type StorageKeyName = keyof typeof STORAGE_KEYS;
