// The framework plug-in operations the page calls ("plugin:NAME|OPERATION"): the app serves
// them beside its command table, so they are declared here by hand.
export interface PluginArgs {
  'plugin:deep-link|get_current': Record<string, never>
  'plugin:opener|open_url': { url: string }
  'plugin:dialog|message': { message: string; title?: string; kind?: 'info' | 'warning' | 'error' }
  'plugin:dialog|open': { options?: { title?: string; defaultPath?: string; directory?: boolean; multiple?: boolean } }
  'plugin:dialog|save': { options?: { title?: string; defaultPath?: string } }
}
