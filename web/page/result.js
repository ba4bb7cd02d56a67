// A result: one chosen song, its section of the page, and what is known of
// it, kept here and nowhere else. Its parts (result-view.js) each get what
// they need from it and give back what they made. What its section shows of
// its state is written into the section's data-* attributes, for the tests
// and whoever reads the page. A change of the channels heard is said once;
// each part that depends on it (the picture, Play, the saved files) listens.
import {createChanges, element, say, words} from "./dom.js";
import {Stopped} from "./jobs.js";

/** Every channel heard. */
export const EVERY_CHANNEL = 0xffff;

/**
 * What a result's section says of it, each in a data-* attribute of its own,
 * absent while null or false.
 * @typedef {object} Shown
 * @property {number | "failed" | null} status
 *   data-status: the exit status once listed, or "failed" where it could not be
 * @property {"drawn" | "none" | "failed" | null} picture  data-picture
 * @property {"playing" | "paused" | null} playing
 *   data-playing: "true" while it plays, "paused" while it is paused
 * @property {boolean} saved  data-saved: its listing saved
 * @property {number | null} pass  data-pass: the pass playing, counted from 1, of a song played more than once
 * @property {number} lateBlocks
 *   data-late-blocks: blocks of sound that came too late as it was last
 *   played with a SoundFont, each a gap heard
 */

/**
 * @typedef {object} Result
 * @property {string} name
 * @property {File} file
 * @property {HTMLElement} section
 * @property {AbortSignal} signal  ends every job and every listener for it
 * @property {() => void} drop  ends them, as the result goes
 * @property {(changed: Partial<Shown>) => void} show
 * @property {() => number} heardChannels  bit N for channel N: heard when played, kept when saved
 * @property {(channels: number, said: string) => void} hear
 *   the channels heard from now on, said to its parts and to screen readers
 * @property {(listener: () => void) => void} onChannels  for each change, while the result is there
 * @property {(why: string) => void} showTrouble
 *   what went wrong after the listing, in place of what went wrong before
 */

/**
 * A new result for a file, in a section of its own.
 * @param {File} file @returns {Result}
 */
export function createResult(file) {
  const jobs = new AbortController(), channels = createChanges();
  const section = element("section", {className: "result"}, element("h2", {}, file.name));
  section.dataset.file = file.name;
  /** @type {Shown} */
  const shown = {status: null, picture: null, playing: null, saved: false, lateBlocks: 0, pass: null};
  let heardChannels = EVERY_CHANNEL;
  /** @type {HTMLElement | null} */
  let trouble = null;
  return {
    name: file.name, file, section, signal: jobs.signal,
    drop: () => jobs.abort(),
    show(changed) {
      Object.assign(shown, changed);
      const {dataset} = section;
      const attributes = {status: shown.status, picture: shown.picture,
                          playing: shown.playing === "playing" ? "true" : shown.playing,
                          saved: shown.saved ? "true" : null, lateBlocks: shown.lateBlocks || null, pass: shown.pass};
      for (const [key, value] of Object.entries(attributes)) {
        if (value === null) delete dataset[key];
        else dataset[key] = String(value);
      }
    },
    heardChannels: () => heardChannels,
    hear(newChannels, said) {
      heardChannels = newChannels;
      channels.say();
      say(said);
    },
    onChannels: (listener) => channels.listen(listener, jobs.signal),
    showTrouble(why) {
      const shownTrouble = element("p", {className: "error"}, why);
      if (trouble) trouble.replaceWith(shownTrouble);
      else section.append(shownTrouble);
      trouble = shownTrouble;
      say(why);
    },
  };
}

/**
 * What a failed job says: a worker that stopped says so itself; any other
 * failure is the song's file, which could not be read, the browser's reason
 * ending the sentence, and what to do.
 * @param {string} name @param {unknown} e @param {boolean} again  the file was read before
 */
export function whyFailed(name, e, again) {
  if (e instanceof Stopped) return e.message;
  return `Could not read ${name}${again ? " again" : ""}: ${words(e).replace(/\.+$/, "")}. ` +
         `Check that the file is still there${again ? ", unchanged," : ""} and that you may read it, ` +
         "then choose it again.";
}
