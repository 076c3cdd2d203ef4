// A long list drawn a page at a time: the items past the first pages join as the view scrolls
// near the end, so that a search in thousands of contacts builds and lays out only what can be
// seen. The items keep the list's order; whoever shows the list keeps its items if it wants
// them kept.
import { nextFrame } from "./dom.js";

const PAGE = 50;
// Further items join when less than this is left below the visible part, in pixels.
const AHEAD = 1500;

export class LongList {
  // `ul`: the list; `scroller`: the element that scrolls it.
  constructor(ul, scroller) {
    this.ul = ul;
    this.scroller = scroller;
    this.count = 0;
    this.itemAt = () => null;
    this.limit = PAGE;
    this.check = () => this.more();
    scroller.addEventListener("scroll", () => nextFrame(this.check), { passive: true });
  }

  // Shows `count` items, item i given by `itemAt(i)`; `fromTop` starts again at the first page
  // (a new search), otherwise as many items stay as were shown.
  show(count, itemAt, fromTop) {
    this.count = count;
    this.itemAt = itemAt;
    if (fromTop) this.limit = PAGE;
    this.draw();
  }

  // The list brought to its first `limit` items moving as few as it can: both follow the same
  // order, so one walk keeps every item that stays where it is.
  draw() {
    const wanted = [];
    for (let i = 0; i < Math.min(this.count, this.limit); i++) wanted.push(this.itemAt(i));
    const keep = new Set(wanted);
    let node = this.ul.firstChild;
    for (const li of wanted) {
      while (node && node !== li && !keep.has(node)) {
        const next = node.nextSibling;
        node.remove();
        node = next;
      }
      if (node === li) node = node.nextSibling;
      else this.ul.insertBefore(li, node);
    }
    while (node) {
      const next = node.nextSibling;
      node.remove();
      node = next;
    }
    // A tall window may show the whole first page: the next one joins before the next frame.
    if (this.count > this.limit) nextFrame(this.check);
  }

  more() {
    if (this.count <= this.limit || !this.ul.isConnected || this.ul.getClientRects().length === 0) return;
    const s = this.scroller;
    if (s.scrollTop + s.clientHeight < s.scrollHeight - AHEAD) return;
    this.limit += PAGE;
    this.draw();
  }
}
