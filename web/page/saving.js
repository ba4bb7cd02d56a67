// What a result saves: its listing, made anew and whole, and its MIDI file at
// the rate of the moment, each handed to the browser as a download. The
// maker makes both, so that they never wait behind the listings of other
// songs.
import {element, isBusy, say, setBusy, words} from "./dom.js";
import {Dropped} from "./jobs.js";
import {change, keptChannels, showTrouble, whyFailed} from "./view.js";

/** @typedef {import("./view.js").View} View */
/**
 * What saving needs of the page: the maker's queue, and the rate.
 * @typedef {object} Maker
 * @property {import("./jobs.js").JobQueue} maker
 * @property {() => number} ticksPerSecond
 */

/**
 * Save listing: the listing made anew, all of it. A failure may be tried
 * again, though a browser may refuse a file changed since it was chosen.
 * @param {View} view @param {HTMLButtonElement} button @param {Maker} work
 */
export async function saveListing(view, button, work) {
  if (isBusy(button)) return;
  setBusy(button, "Making the listing…");
  say(`Making the listing of ${view.name}…`);
  /** @type {Blob} */
  let listing;
  try {
    listing = await work.maker.run({kind: "save", file: view.file, name: view.name}, view.jobs.signal);
  } catch (e) {
    if (e instanceof Dropped) return;
    showTrouble(view, whyFailed(view, e, true));
    setBusy(button, null);
    return;
  }
  const link = element("a", {className: "save", href: URL.createObjectURL(listing),
                             download: view.name + ".txt"}, "Save listing");
  const focused = document.activeElement === button;
  button.replaceWith(link);
  if (focused) link.focus();
  change(view, {saved: true});
  say(`The listing of ${view.name} is saved as ${link.download}.`);
  link.click();
}

/**
 * The song's MIDI file at a rate, of every channel ("") or of those listed,
 * made by qmarch-midi the first time it is asked for. Of those made, only
 * the one asked for last is kept.
 * @param {View} view @param {number} ticksPerSecond @param {string} channels @param {Maker} work
 * @returns {Promise<Blob>}
 */
export function midiAt(view, ticksPerSecond, channels, work) {
  const key = `${ticksPerSecond} ${channels}`;
  let made = view.made.get(key);
  if (!made) {
    const task = {kind: /** @type {const} */ ("midi"), file: view.file, name: view.name, ticksPerSecond, channels};
    const file = work.maker.run(task, view.jobs.signal).then((m) => fileOf(view, m), (e) => {
      throw e instanceof Dropped ? e : new Error(whyFailed(view, e, true));
    });
    /** @type {import("./view.js").MidiFile} */
    const entry = made = {file, channels, done: false};
    view.made.set(key, entry);
    file.then(() => { entry.done = true; }, () => {
      if (view.made.get(key) === entry) view.made.delete(key);
    });
  }
  for (const [other, old] of view.made) if (other !== key && old.done) view.made.delete(other);
  return made.file;
}

/**
 * The MIDI file Save as MIDI saves now: at the rate of the moment, of the
 * channels heard.
 * @param {View} view @param {Maker} work
 */
const savedMidi = (view, work) => view.heardChannels === 0
  ? Promise.reject(new Error("No channel is heard: choose one or more to save the song as MIDI."))
  : midiAt(view, work.ticksPerSecond(), keptChannels(view), work);

/**
 * The file qmarch-midi wrote. What it said of the song (events left out, a
 * damaged song's file incomplete) is shown once; where it wrote no file, why
 * is its failure.
 * @param {View} view @param {Made} m
 */
function fileOf(view, m) {
  const file = m.file instanceof Blob ? m.file : new Blob([m.file], {type: "audio/midi"});
  if (file.size === 0) throw new Error(m.stderr.trim() || "qmarch-midi wrote no MIDI file.");
  if (m.stderr && !view.said) {
    view.said = true;
    view.music?.after(element("pre", {className: "error said"}, m.stderr.trimEnd()));
  }
  return file;
}

/**
 * The button "Save as MIDI".
 * @param {View} view @param {Maker} work
 */
export function midiButton(view, work) {
  const button = element("button", {type: "button", className: "midi"}, "Save as MIDI");
  button.addEventListener("click", () => saveMidi(view, button, work));
  return button;
}

/**
 * Save as MIDI: the file at the rate chosen now, as a link that is clicked
 * at once and may be clicked again; a new rate makes each saved file anew.
 * @param {View} view @param {HTMLButtonElement} button @param {Maker} work
 */
async function saveMidi(view, button, work) {
  if (isBusy(button)) return;
  setBusy(button, "Making the MIDI file…");
  say(`Making the MIDI file of ${view.name}…`);
  try {
    const file = await savedMidi(view, work);
    const link = view.link = element("a", {className: "midi", download: view.name + ".mid",
                                           href: URL.createObjectURL(file)}, "Save as MIDI");
    const focused = document.activeElement === button;
    button.replaceWith(link);
    if (focused) link.focus();
    say(`The MIDI file of ${view.name} is saved as ${link.download}.`);
    link.click();
  } catch (e) {
    if (e instanceof Dropped) return;
    showTrouble(view, words(e));
    setBusy(button, null);
  }
}

/**
 * A saved MIDI file made anew at the rate and of the channels of the moment.
 * Until it is, the link gives way to a button that says so, so that no one
 * saves the old one.
 * @param {View} view @param {Maker} work
 */
export async function remakeMidi(view, work) {
  const link = view.link;
  if (!link) return;
  const making = element("button", {type: "button", className: "midi", disabled: true}, "Making the MIDI file…");
  (view.making ?? link).replaceWith(making);
  view.making = making;
  /** @type {Blob | null} */
  let file = null;
  try {
    file = await savedMidi(view, work);
  } catch (e) {
    if (e instanceof Dropped) return;
    if (view.making === making) showTrouble(view, words(e));
  }
  if (view.making !== making) return;   // the rate changed again since
  view.making = null;
  if (!file) {
    view.link = null;
    making.replaceWith(midiButton(view, work));
    return;
  }
  URL.revokeObjectURL(link.href);
  link.href = URL.createObjectURL(file);
  making.replaceWith(link);
}
