// The shipped dictionaries, one affix and dictionary pair per language, each loaded only when
// its language is first checked (a chunk of its own, fetched by the worker).
const files = import.meta.glob<string>('/node_modules/dictionary-*/index.{aff,dic}', { query: '?raw', import: 'default' })

const PACKAGE: Record<string, string> = {
  cs: 'dictionary-cs', sk: 'dictionary-sk', en: 'dictionary-en', 'en-gb': 'dictionary-en-gb',
  de: 'dictionary-de', pl: 'dictionary-pl', es: 'dictionary-es', fr: 'dictionary-fr',
}

export async function loadDictionary(code: string): Promise<{ aff: string; dic: string } | null> {
  const name = PACKAGE[code]
  const aff = name && files[`/node_modules/${name}/index.aff`]
  const dic = name && files[`/node_modules/${name}/index.dic`]
  if (!aff || !dic) return null
  const [a, d] = await Promise.all([aff(), dic()])
  return { aff: a, dic: d }
}
