// The text rule of the user's own bar items: a template whose {placeholders} are filled
// from the last output of the item's command.

import type { CustomOutput } from './contract';

export type { CustomOutput };

/** The value at a dotted path ("items.0.name"), or undefined once a step is not an object. */
export function jsonPath(value: unknown, path: string): unknown {
  let cur: unknown = value;
  for (const part of path.split('.')) {
    if (typeof cur !== 'object' || cur === null) return undefined;
    cur = (cur as Record<string, unknown>)[part];
  }
  return cur;
}

const PLACEHOLDER = /\{([A-Za-z0-9_.]+)\}/g;

/** The label or tooltip to show for a template and an output (none for a text-only item). */
export function renderCustomText(template: string | null | undefined, output: CustomOutput | null | undefined): string {
  if (!template) {
    const json = output?.json;
    if (typeof json === 'object' && json !== null && !Array.isArray(json)) {
      const text = (json as Record<string, unknown>).text;
      if (typeof text === 'string') return text;
    }
    if (!output || typeof output.text !== 'string') return '';
    return output.text.split(/\r?\n/)[0];
  }
  return template.replace(PLACEHOLDER, (_whole, name: string) => {
    if (name === 'out') return (output?.text ?? '').replace(/\s*\r?\n\s*/g, ' ');
    const v = jsonPath(output?.json, name);
    if (v === undefined || v === null) return '';
    if (typeof v === 'object') return JSON.stringify(v);
    return String(v);
  });
}

/** The same rule under the name the bar's custom item face uses. */
export const expandCustomText = renderCustomText;
