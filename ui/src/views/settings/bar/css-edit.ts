// The style sheet editor's texts: what an outside change of the file does to them, and the
// Tab key in the text area.

export interface CssTexts {
  working: string;
  saved: string;
}

/**
 * A new `bar-css` value: a clean editor follows it, unsaved typing is never overwritten,
 * and the saved text always becomes the file's.
 */
export function outsideChange(texts: CssTexts, value: unknown): CssTexts {
  if (typeof value !== 'string' || value === texts.saved) return texts;
  const clean = texts.working === texts.saved;
  return { working: clean ? value : texts.working, saved: value };
}

/** Tab replaces the selection by two spaces; the caret goes after them. */
export function indent(text: string, start: number, end: number): { text: string; caret: number } {
  return { text: `${text.slice(0, start)}  ${text.slice(end)}`, caret: start + 2 };
}
