// What a custom item's face shows for the item and the last output of its command.
import type { CustomOutput } from '../../../lib/custom-items';

export interface CustomAction {
  kind: 'none' | 'open' | 'run' | 'refresh' | string;
  value?: string;
}

export interface CustomView {
  drawn: boolean;
  text: string;
  tooltip: string;
  extraClass: string;
  /** the warning label instead of the text */
  warn: boolean;
  color: string;
}

type Expand = (template: string, output: CustomOutput | null) => string;

const str = (v: unknown) => (typeof v === 'string' ? v : '');

export function customView(item: Record<string, unknown>, output: CustomOutput | null, expand: Expand): CustomView {
  const runs = str(item.shell) !== 'none' && str(item.shell) !== '' && str(item.command).trim() !== '';
  const error = runs && output ? output.error : null;
  const healthy = !runs || (output !== null && !output.error);
  const used = runs ? output : null;
  const text = healthy ? expand(str(item.text), used) : '';
  const json = output?.json;
  const jsonObject =
    typeof json === 'object' && json !== null && !Array.isArray(json) ? (json as Record<string, unknown>) : null;
  // Only characters that cannot break out of the class attribute.
  const extraClass =
    jsonObject && typeof jsonObject.class === 'string' ? jsonObject.class.replace(/[^\p{L}\p{N}_ -]/gu, '') : '';
  const name = str(item.name);
  let tooltip: string;
  if (error) tooltip = `${name}: ${error}`;
  else {
    tooltip = str(item.tooltip) ? expand(str(item.tooltip), used) : str(jsonObject?.tooltip);
    if (!tooltip) tooltip = name;
  }
  const warn = !!error && !text;
  const drawn = !!text || !!str(item.icon) || (runs && !!error);
  return { drawn, text, tooltip, extraClass, warn, color: str(item.color) };
}
