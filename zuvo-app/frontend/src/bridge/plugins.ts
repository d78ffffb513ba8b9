// The framework plug-in operations the page calls ("plugin:NAME|OPERATION"): the app serves
// them beside its command table, so they are declared here by hand.
export interface PluginArgs {
  'plugin:deep-link|get_current': Record<string, never>
  'plugin:opener|open_url': { url: string }
  'plugin:dialog|message': { message: string; title?: string; kind?: 'info' | 'warning' | 'error' }
  'plugin:dialog|open': { options?: { title?: string; defaultPath?: string; directory?: boolean; multiple?: boolean } }
  'plugin:dialog|save': { options?: { title?: string; defaultPath?: string } }
  'plugin:clipboard-manager|has_text': Record<string, never>
  'plugin:clipboard-manager|read_text': Record<string, never>
  'plugin:clipboard-manager|write_text': { text: string }
  'plugin:clipboard-manager|has_files': Record<string, never>
  'plugin:clipboard-manager|read_files': Record<string, never>
  'plugin:clipboard-manager|write_files': { paths: string[] }
  'plugin:notification|is_permission_granted': Record<string, never>
  'plugin:notification|request_permission': Record<string, never>
  'plugin:notification|notify': { options: { title: string; body?: string } }
}
