// The event names each domain store takes, and the stores themselves.
import { DAEMON_LOG_EVENT } from './logs'

export { useFilesStore, useNodeFilesStore } from './fileTree'
export { useTasksStore } from './tasks'
export { useChatsStore } from './chats'
export { useTeamsStore } from './teams'
export { useProjectsStore } from './projects'
export { useProjectUsageStore } from './projectUsage'
export { useGitStore } from './git'
export { useSshStore } from './ssh'
export { useAgentDocsStore, useAgentAssetsStore } from './agentDocs'
export { useOpenRouterStore } from './openRouter'
export { useNotesStore } from './notes'
export { useLogsStore } from './logs'

export const SESSION_EVENTS = [
  'zuvo:output', 'zuvo:pty-resize-boundary', 'zuvo:pty-resize-result', 'zuvo:session-updated',
  'zuvo:session-completed', 'zuvo:session-created', 'zuvo:terminal-opened', 'zuvo:session-killed',
  'zuvo:agent-auth-required', 'zuvo:agent-login-prompt', 'zuvo:agent-login-completed', 'zuvo:session-list',
  'zuvo:attached', 'zuvo:detached', 'zuvo:session-tags-updated', 'zuvo:session-claimed', 'zuvo:session-history',
  'zuvo:session-history-page', 'zuvo:resync-required', 'zuvo:node-command-started',
] as const

export const CHAT_EVENTS = [
  'zuvo:chat-list', 'zuvo:chat-created', 'zuvo:chat-updated', 'zuvo:chat-deleted',
  'zuvo:chat-attachment-statuses', 'zuvo:chat-design-screens', 'zuvo:chat-history', 'zuvo:mcp-server-list',
] as const

export const CLUSTER_EVENTS = [
  'zuvo:cluster-status', 'zuvo:cluster-config', 'zuvo:cluster-action-ack', 'zuvo:discovered-nodes',
] as const

export const CONNECTION_EVENTS = [
  'zuvo:disconnected', 'zuvo:connection-stale', 'zuvo:connection-fresh', 'zuvo:daemon-update-ack',
] as const

export const TASK_EVENTS = [
  'zuvo:task-list', 'zuvo:task-created', 'zuvo:task-updated', 'zuvo:task-moved', 'zuvo:task-move-failed',
  'zuvo:task-move-aborted', 'zuvo:task-deleted', 'zuvo:task-run-list', 'zuvo:task-run-updated',
] as const

export const TEAM_EVENTS = [
  'zuvo:team-list', 'zuvo:team-created', 'zuvo:worker-spawned', 'zuvo:team-updated', 'zuvo:team-deleted',
  'zuvo:team-worker-result-received', 'zuvo:team-message', 'zuvo:team-message-history',
  'zuvo:team-message-delivery', 'zuvo:agent-model-list',
] as const

export const PROJECT_EVENTS = [
  'zuvo:project-list', 'zuvo:project-created', 'zuvo:project-updated', 'zuvo:project-deleted', 'zuvo:os-user-list',
] as const

export const PROJECT_FILE_EVENTS = [
  'zuvo:project-file-list', 'zuvo:project-file-content', 'zuvo:project-file-binary', 'zuvo:project-file-error',
  'zuvo:project-file-saved', 'zuvo:project-file-write-conflict', 'zuvo:project-fs-action-result',
  'zuvo:project-fs-action-error', 'zuvo:project-files-changed',
] as const

export const NODE_FILE_EVENTS = [
  'zuvo:fs-list', 'zuvo:fs-text', 'zuvo:fs-binary', 'zuvo:fs-error', 'zuvo:fs-saved', 'zuvo:fs-write-conflict',
  'zuvo:fs-action-result', 'zuvo:fs-action-error',
] as const

export const SSH_EVENTS = [
  'zuvo:ssh-connections', 'zuvo:ssh-connection-saved', 'zuvo:ssh-connection-deleted', 'zuvo:ssh-connected',
  'zuvo:ssh-credentials', 'zuvo:ssh-credential-saved', 'zuvo:ssh-credential-deleted', 'zuvo:ssh-error',
] as const

export const AGENT_DOC_EVENTS = [
  'zuvo:agent-docs', 'zuvo:agent-doc-saved', 'zuvo:agent-doc-deleted', 'zuvo:agent-doc-discovered',
  'zuvo:agent-doc-status', 'zuvo:agent-doc-applied', 'zuvo:agent-doc-error',
] as const

export const AGENT_ASSET_EVENTS = [
  'zuvo:agent-assets', 'zuvo:agent-asset-saved', 'zuvo:agent-asset-deleted', 'zuvo:agent-assets-discovered',
  'zuvo:agent-asset-status', 'zuvo:agent-assets-applied', 'zuvo:agent-asset-error',
] as const

export const NOTE_EVENTS = [
  'zuvo:note-list', 'zuvo:note-content', 'zuvo:note-binary', 'zuvo:note-saved', 'zuvo:note-write-conflict',
  'zuvo:note-action-result', 'zuvo:note-search-results', 'zuvo:note-error', 'zuvo:notes-changed',
  'zuvo:notes-settings', 'zuvo:notes-settings-error', 'zuvo:notes-sync-result', 'zuvo:notes-s3-test-result',
] as const

export const OPENROUTER_EVENTS = ['zuvo:openrouter-settings'] as const
export const GIT_EVENTS = [
  'zuvo:git-status', 'zuvo:git-diff', 'zuvo:git-error', 'zuvo:git-action-result', 'zuvo:git-action-error',
] as const
export const LOG_EVENTS = [DAEMON_LOG_EVENT] as const
