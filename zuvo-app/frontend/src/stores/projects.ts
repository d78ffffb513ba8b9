// The cluster's projects (named working folders on a node) and the system users of each node.
// Listing answers through "zuvo:project-list"; creating, changing and deleting answer when the
// daemon has done it, and the events keep the list current for every client.
import { defineStore } from 'pinia'
import { useBridge } from '../bridge'
import { keepingError, singleFlight } from '../lib/calls'
import type { ClusterStatus } from '../lib/clusterStatus'
import { emitStoreEvent } from '../lib/storeEvents'

export interface Project {
  id: string
  name: string
  working_dir?: string | null
  description?: string | null
  node_id?: string | null
  // node id or "*" (the default) -> user name
  run_as_users?: Record<string, string>
  default_shell?: string | null
  sessions?: unknown[]
  [key: string]: unknown
}

export interface OsUser {
  username: string
  uid?: number | null
  is_system?: boolean
  home_dir?: string | null
}

// What the form gives for a creation or a change.
export interface ProjectFields {
  name: string
  workingDir: string
  description: string | null
  nodeId: string | null
  runAsUsers: Record<string, string> | null
  defaultShell: string | null
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v)
const isProject = (p: unknown): p is Project => isObject(p) && typeof p.id === 'string' && typeof p.name === 'string'

export function upsertProject(list: Project[], project: Project): Project[] {
  const at = list.findIndex((p) => p.id === project.id)
  if (at < 0) return [...list, project]
  const next = list.slice()
  next[at] = project
  return next
}

const peerId = (p: Record<string, unknown>): string | null =>
  typeof p.id === 'string' ? p.id : typeof p.node_id === 'string' ? p.node_id : null

// Every project when the cluster has no peers; otherwise those without a node or on a node of
// the cluster (the connected one or a listed peer).
export function visibleProjects(projects: Project[], status: ClusterStatus | null): Project[] {
  const peers = status?.peers ?? []
  if (peers.length === 0) return projects
  const nodes = new Set(peers.map(peerId).filter((n): n is string => !!n))
  if (status?.node_id) nodes.add(status.node_id)
  return projects.filter((p) => !p.node_id || nodes.has(p.node_id))
}

// The node's display name, else its address, else its id.
export function nodeLabel(nodeId: string, status: ClusterStatus | null): string {
  if (status?.node_id === nodeId) return status.display_name || nodeId
  const peer = (status?.peers ?? []).find((p) => peerId(p) === nodeId)
  return peer?.display_name || peer?.address || nodeId
}

// The name, followed by " ({node})" when the cluster has peers and the project names a node.
export function projectDisplayName(project: Project, status: ClusterStatus | null): string {
  if (!project.node_id || !(status?.peers ?? []).length) return project.name
  return `${project.name} (${nodeLabel(project.node_id, status)})`
}

const listing = singleFlight()

export const useProjectsStore = defineStore('projects', {
  state: () => ({
    projects: [] as Project[],
    loaded: false,
    lastError: null as string | null,
    osUsersByNode: {} as Record<string, OsUser[]>,
    received: 0,
  }),
  getters: {
    byId: (state) => (id: string | null | undefined): Project | null => state.projects.find((p) => p.id === id) ?? null,
  },
  actions: {
    handle(event: string, payload: unknown): void {
      const p = isObject(payload) ? payload : {}
      this.received++
      switch (event) {
        case 'zuvo:project-list':
          this.projects = (Array.isArray(payload) ? payload : Array.isArray(p.projects) ? p.projects : []).filter(isProject)
          this.loaded = true
          break
        case 'zuvo:project-created':
        case 'zuvo:project-updated':
          if (isProject(p.project)) this.projects = upsertProject(this.projects, p.project)
          break
        case 'zuvo:project-deleted':
          if (typeof p.project_id === 'string') this.dropProject(p.project_id)
          break
        case 'zuvo:os-user-list':
          if (typeof p.node_id === 'string' && Array.isArray(p.users)) this.osUsersByNode = { ...this.osUsersByNode, [p.node_id]: p.users as OsUser[] }
          break
      }
    },
    // The project goes, and with it its sessions and its usage (through the store links).
    dropProject(id: string): void {
      const known = this.projects.some((p) => p.id === id)
      this.projects = this.projects.filter((p) => p.id !== id)
      if (known) emitStoreEvent('projects:deleted', id)
    },
    run<T>(call: () => Promise<T>): Promise<T> {
      return keepingError(this, call)
    },
    // Single-flight: a refresh while one is being sent shares it.
    refresh(): Promise<void> {
      return listing(() => this.run(() => useBridge().invoke('list_projects')))
    },
    loadOsUsers(nodeId: string | null): Promise<unknown> {
      return this.run(() => useBridge().invoke('list_os_users', { nodeId }))
    },
    create(fields: ProjectFields): Promise<unknown> {
      return this.run(() => useBridge().invoke('create_project', { ...fields }))
    },
    update(projectId: string, fields: Partial<ProjectFields>): Promise<unknown> {
      return this.run(() => useBridge().invoke('update_project', { projectId, ...fields }))
    },
    // Resolves once the daemon deleted it; the list follows at once, not only on the event.
    async remove(projectId: string): Promise<void> {
      await this.run(() => useBridge().invoke('delete_project', { projectId }))
      this.dropProject(projectId)
    },
    clear(): void {
      this.projects = []
      this.loaded = false
    },
  },
})
