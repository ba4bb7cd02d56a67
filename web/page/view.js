// A result: a song chosen, what is known of it and the parts of the page that
// show it. Its state is kept in one place, the View, and written into its
// section's data-* attributes, for the tests and whoever reads the page.
import {element, say, words} from "./dom.js";
import {Stopped} from "./jobs.js";

/**
 * @typedef {object} View
 * @property {string} name
 * @property {File} file
 * @property {HTMLElement} section
 * @property {HTMLElement} progress
 * @property {AbortController} jobs           ends every job for this result
 * @property {number | "failed" | null} status
 *   data-status: absent while it is listed, then the exit status, or "failed"
 *   where it could not be listed
 * @property {"drawn" | "none" | "failed" | null} picture  data-picture
 * @property {"true" | "paused" | null} playing            data-playing
 * @property {number} lateBlocks
 *   data-late-blocks: blocks of sound that came too late as it was last
 *   played with a SoundFont, each a gap heard
 * @property {boolean} saved                               data-saved
 * @property {Map<string, MidiFile>} made      the MIDI file of each rate and channels asked for
 * @property {HTMLElement | null} music        the paragraph of Play, Stop and Save as MIDI
 * @property {HTMLElement | null} playhead
 * @property {number} fromTick                 where Play starts
 * @property {HTMLInputElement | null} start   the control of where Play starts
 * @property {number} spanTicks                the ticks the picture's width stands for
 * @property {HTMLAnchorElement | null} link   Save as MIDI, once saved
 * @property {HTMLButtonElement | null} making the link's stand-in while it is made anew
 * @property {HTMLElement | null} trouble      what went wrong after the listing, the latest only
 * @property {boolean} said                    qmarch-midi's message shown
 * @property {number} heardChannels            bit N for channel N: heard when played, kept when saved
 * @property {{canvas: HTMLCanvasElement, roll: PianoRoll} | null} painted  its piano roll, once drawn
 * @property {number} lengthTicks              the song's length, once drawn
 * @property {HTMLElement | null} wav          Save as WAV, as a button or, once saved, a link
 */

/** Every channel heard. */
export const EVERY_CHANNEL = 0xffff;

/**
 * The channels of a mask as qmarch-midi's -c takes them: "0,2-4".
 * @param {number} channels  bit N for channel N
 */
export function channelList(channels) {
  const ranges = [];
  for (let first = 0; first < 16; first++) {
    if (!(channels >> first & 1)) continue;
    let last = first;
    while (last < 15 && channels >> (last + 1) & 1) last++;
    ranges.push(first === last ? `${first}` : `${first}-${last}`);
    first = last;
  }
  return ranges.join(",");
}

/**
 * A MIDI file being made, or made: of which channels ("" for every one, else
 * as qmarch-midi's -c takes them), and whether it is there.
 * @typedef {object} MidiFile
 * @property {Promise<Blob>} file
 * @property {string} channels
 * @property {boolean} done
 */

/**
 * A new result for a file, in a section of its own, waiting for its listing.
 * @param {File} file @returns {View}
 */
export function createView(file) {
  const progress = element("p", {className: "progress"}, "Waiting…");
  const section = element("section", {className: "result"}, element("h2", {}, file.name), progress);
  section.dataset.file = file.name;
  return {section, progress, name: file.name, file, jobs: new AbortController(), status: null, picture: null,
          playing: null, saved: false, made: new Map(), music: null, playhead: null, fromTick: 0, start: null,
          spanTicks: 0, link: null,
          making: null, trouble: null, said: false, heardChannels: EVERY_CHANNEL, painted: null, lateBlocks: 0,
          lengthTicks: 0, wav: null};
}

/**
 * Changes a result's state, and its section's attributes with it.
 * @param {View} view
 * @param {Partial<View>} changes
 */
export function change(view, changes) {
  Object.assign(view, changes);
  const {dataset} = view.section;
  const attributes = {status: view.status, picture: view.picture, playing: view.playing,
                      saved: view.saved ? "true" : null, lateBlocks: view.lateBlocks || null};
  for (const [key, value] of Object.entries(attributes)) {
    if (value === null) delete dataset[key];
    else dataset[key] = String(value);
  }
}

/**
 * What a failed job says: a worker that stopped says so itself; any other
 * failure is the song's file, which could not be read, the browser's reason
 * ending the sentence, and what to do.
 * @param {View} view @param {unknown} e @param {boolean} again  the file was read before
 */
export function whyFailed(view, e, again) {
  if (e instanceof Stopped) return e.message;
  return `Could not read ${view.name}${again ? " again" : ""}: ${words(e).replace(/\.+$/, "")}. ` +
         `Check that the file is still there${again ? ", unchanged," : ""} and that you may read it, ` +
         "then choose it again.";
}

/**
 * Shows what went wrong after the listing, in place of what went wrong before.
 * @param {View} view @param {string} why
 */
export function showTrouble(view, why) {
  const trouble = element("p", {className: "error"}, why);
  if (view.trouble) view.trouble.replaceWith(trouble);
  else view.section.append(trouble);
  view.trouble = trouble;
  say(why);
}

/**
 * The channels a result's MIDI file keeps, as qmarch-midi's -c takes them;
 * "" for every channel.
 * @param {View} view
 */
export function keptChannels(view) {
  return view.heardChannels === EVERY_CHANNEL ? "" : channelList(view.heardChannels);
}
