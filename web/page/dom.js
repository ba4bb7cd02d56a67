// Small helpers for the page's elements and words, and for a change that one
// part says and others listen for, shared by the page's modules.

const announcer = /** @type {HTMLElement} */ (document.getElementById("announce"));

/**
 * A new element with its properties and children.
 * @template {keyof HTMLElementTagNameMap} T
 * @param {T} tag
 * @param {Partial<HTMLElementTagNameMap[T]>} props
 * @param {(Node | string)[]} children
 * @returns {HTMLElementTagNameMap[T]}
 */
export function element(tag, props, ...children) {
  const e = Object.assign(document.createElement(tag), props);
  e.append(...children);
  return e;
}

/**
 * "1 note", "2 notes".
 * @param {number} n @param {string} thing
 */
export function count(n, thing) {
  return `${n} ${thing}${n === 1 ? "" : "s"}`;
}

/**
 * A size for people to read.
 * @param {number} sizeBytes
 */
export function sizeText(sizeBytes) {
  if (sizeBytes < 1 << 10) return count(sizeBytes, "byte");
  if (sizeBytes < 1 << 20) return `${(sizeBytes / (1 << 10)).toFixed(1)} KiB`;
  return sizeBytes < 1 << 30 ? `${(sizeBytes / (1 << 20)).toFixed(1)} MiB`
                             : `${(sizeBytes / (1 << 30)).toFixed(1)} GiB`;
}

/**
 * A word of a shell command, as it is typed: quoted, so that no name can
 * change what the command does.
 * @param {string} word
 */
export const shellWord = (word) => `'${word.replaceAll("'", "'\\''")}'`;

/**
 * What is happening, said to screen readers as well as shown.
 * @param {string} text
 */
export function say(text) {
  announcer.textContent = text;
}

/**
 * A failure's own words.
 * @param {unknown} e
 */
export const words = (e) => (e instanceof Error ? e.message : String(e));

/**
 * Marks a button whose work is under way: it says so, and does nothing more
 * until it is done; it stays where the focus is (a disabled button would
 * lose it).
 * @param {HTMLButtonElement} button
 * @param {string | null} doing  what it says meanwhile; null when done
 */
export function setBusy(button, doing) {
  if (doing) {
    button.dataset.label = button.textContent ?? "";
    button.textContent = doing;
    button.setAttribute("aria-disabled", "true");
  } else {
    button.textContent = button.dataset.label ?? "";
    button.removeAttribute("aria-disabled");
  }
}

// Long work shows how far it is a few times a second, not at each step:
// each change is a new layout of the page, which for a long table costs more
// than the step.
const SHOWN_EVERY_MS = 250;

/**
 * When it is time to show progress again: true at most once in
 * `SHOWN_EVERY_MS`, counted from the call that made it.
 * @returns {() => boolean}
 */
export function createShowPace() {
  let shown = performance.now();
  return () => {
    const now = performance.now();
    if (now - shown < SHOWN_EVERY_MS) return false;
    shown = now;
    return true;
  };
}

/**
 * Whether a button's work is under way.
 * @param {HTMLButtonElement} button
 */
export const isBusy = (button) => button.getAttribute("aria-disabled") === "true";

/**
 * Changes that their owner says once, each listener called in turn: `say`
 * calls them; `listen` takes one, until `signal` (the signal of the result
 * it belongs to, say) is aborted.
 * @typedef {object} Changes
 * @property {() => void} say
 * @property {(listener: () => void, signal?: AbortSignal) => void} listen
 */

/** @returns {Changes} */
export function createChanges() {
  const target = new EventTarget();
  return {
    say: () => target.dispatchEvent(new Event("change")),
    listen: (listener, signal) => target.addEventListener("change", listener, {signal}),
  };
}
