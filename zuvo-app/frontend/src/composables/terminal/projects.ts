// The projects the daemon listed, as the terminal workspace reads them.
import { useProjectsStore, type Project } from '../../stores/projects'

export type ProjectInfo = Project

export function projectList(): ProjectInfo[] {
  return useProjectsStore().projects
}
