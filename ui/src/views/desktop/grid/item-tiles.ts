// The plain item tiles of the icon grid, kept as DOM by hand. They are most of a desktop and
// never change on their own, so each is one cloned piece of markup with no reactive effects
// of its own: a first draw of hundreds of them costs little more than building the nodes,
// and a later change touches only the tiles whose place, name or icon changed.
import { renderedTile } from './renders';

/** A tile to draw; tiles are told apart by the item's id. */
export interface ItemTile {
  id: string;
  name: string;
  left: number;
  top: number;
  style: string;
}

interface Drawn {
  tile: ItemTile;
  cell: HTMLElement;
  box: HTMLElement;
  img: HTMLImageElement;
  label: HTMLElement;
}

let prototype: HTMLElement | null = null;

/** One tile's markup: the cell (the click region) with the look of a folder's Tile inside. */
function blank(doc: Document): HTMLElement {
  // Made in the page's own document: clones of a template's inert content would have to be
  // adopted one by one when added, which costs more than building them.
  if (!prototype || prototype.ownerDocument !== doc) {
    const holder = doc.createElement('div');
    holder.innerHTML =
      '<div class="hit cell"><div class="desk-tile"><img class="icon ph" alt="" width="48" height="48" draggable="false"><div class="label shadow"></div></div></div>';
    prototype = holder.firstElementChild as HTMLElement;
  }
  return prototype.cloneNode(true) as HTMLElement;
}

function showIcon(img: HTMLImageElement, url: string | null | undefined): void {
  if (url) {
    if (img.getAttribute('src') !== url) img.src = url;
    img.classList.remove('ph');
  } else {
    img.removeAttribute('src');
    img.classList.add('ph');
  }
}

export class ItemTiles {
  private readonly drawn = new Map<string, Drawn>();

  constructor(readonly root: HTMLElement) {}

  /**
   * Makes the drawn tiles the given ones, in their order. A tile given as the same object as
   * last time is left untouched; `icon` gives the image a new tile starts with.
   */
  update(tiles: readonly ItemTile[], icon: (id: string) => string | null | undefined): void {
    const keep = new Set<string>();
    for (const t of tiles) keep.add(t.id);
    for (const [id, d] of this.drawn)
      if (!keep.has(id)) {
        d.cell.remove();
        this.drawn.delete(id);
      }
    // A first draw builds everything off the document and adds it in one go.
    const fresh = this.drawn.size === 0 ? this.root.ownerDocument.createDocumentFragment() : null;
    let prev: Node | null = null;
    for (const t of tiles) {
      let d = this.drawn.get(t.id);
      if (!d) {
        d = this.create(t, icon(t.id));
        this.drawn.set(t.id, d);
      } else if (d.tile !== t) {
        this.patch(d, t);
      }
      if (fresh) {
        fresh.append(d.cell);
        continue;
      }
      const want: Node | null = prev ? prev.nextSibling : this.root.firstChild;
      if (d.cell !== want) this.root.insertBefore(d.cell, want);
      prev = d.cell;
    }
    if (fresh) this.root.append(fresh);
  }

  /**
   * Turns a mark of a drawn tile on or off: "selected" goes on the tile, the others
   * ("dragging", "drop", "renaming") on its cell. Only the one class changes, so marking a
   * tile during a drag costs no layout of the others.
   */
  mark(id: string, name: string, on: boolean): void {
    const d = this.drawn.get(id);
    if (!d) return;
    (name === 'selected' ? d.box : d.cell).classList.toggle(name, on);
  }

  /** Shows an item's icon (or its placeholder again for null) if its tile is drawn. */
  setIcon(id: string, url: string | null | undefined): void {
    const d = this.drawn.get(id);
    if (!d) return;
    renderedTile(id);
    showIcon(d.img, url);
  }

  private create(t: ItemTile, url: string | null | undefined): Drawn {
    const cell = blank(this.root.ownerDocument);
    const box = cell.firstElementChild as HTMLElement;
    const d: Drawn = {
      tile: t,
      cell,
      box,
      img: box.firstElementChild as HTMLImageElement,
      label: box.lastElementChild as HTMLElement,
    };
    this.fill(d, t, true);
    if (url) showIcon(d.img, url);
    return d;
  }

  private patch(d: Drawn, t: ItemTile): void {
    const old = d.tile;
    d.tile = t;
    if (old.style === t.style && old.name === t.name) return;
    this.fill(d, t, false);
  }

  private fill(d: Drawn, t: ItemTile, fresh: boolean): void {
    d.cell.setAttribute('data-id', renderedTile(t.id));
    if (fresh || d.cell.getAttribute('style') !== t.style) d.cell.setAttribute('style', t.style);
    if (fresh || d.label.textContent !== t.name) {
      d.box.setAttribute('title', t.name);
      d.label.textContent = t.name;
    }
  }
}
