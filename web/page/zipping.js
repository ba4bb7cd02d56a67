// One zip of a folder's songs: each song's MIDI file as qmarch-midi writes it
// at the page's rate, or its listing, at its path inside the folder, made
// one at a time as the zip is written, and a README.txt that names each song
// that is not whole and why. client-zip (npm, MIT: it writes a zip as a
// stream, without compressing, and turns to Zip64 past 4 GiB by itself) is
// fed the files as they are made, so only the Blob the zip becomes grows.
import {downloadZip, predictLength} from "client-zip";
import {count, createShowPace, element, isBusy, say, setBusy, shellWord, sizeText, words} from "./dom.js";
import {Dropped, askAhead} from "./jobs.js";
import {EVERY_CHANNEL} from "./result.js";
import {HOLD_BYTES} from "./saving.js";
import {pageFileOr, writesToDisk} from "./to-disk.js";

/**
 * A song of the table, as the zip needs it.
 * @typedef {{path: string, file: File, summary: Summary}} ZipSong
 */
/**
 * @typedef {{maker: import("./jobs.js").JobQueue, rate: import("./rate.js").Rate}} ZipWork
 */

// A listing that may be larger than this is not gathered whole, which the
// engines hold in memory as the zip takes it (a listing of 2 GB took Firefox
// 3.6 GiB, Chromium 2.1 GiB): it is written into a file of the page's own,
// where the engine gives one (Firefox), and read from there; else made a
// part at a time as the zip takes it. Firefox collects the parts' copies too
// late for the second way (600 MiB).
const WHOLE_LISTING_BYTES = 64 << 20;

/**
 * A listing the worker writes into a file of the page's own, which the zip
 * then reads from disk.
 * @param {import("./jobs.js").JobQueue} maker @param {Task<"save">} task
 * @param {import("./to-disk.js").DiskFile} disk @param {AbortSignal} signal
 */
async function storedListing(maker, task, disk, signal) {
  await maker.run(task, signal);
  return /** @type {Blob} */ (await disk.finish());
}

/**
 * A listing made by the worker a part at a time, as the zip reads it: each
 * part copied, as its memory goes back to the worker to make the next in,
 * and written once the zip has taken the one before, so that memory holds
 * a part or two whatever the listing's size.
 * @param {import("./jobs.js").JobQueue} maker @param {Task<"save">} task @param {AbortSignal} signal
 * @returns {AsyncGenerator<Uint8Array>}
 */
async function* listingInParts(maker, task, signal) {
  // The job also ends when the zip stops reading, which would otherwise
  // leave it waiting for its part to be taken.
  const stop = new AbortController(), stopWith = () => stop.abort();
  signal.addEventListener("abort", stopWith, {once: true});
  /** @type {{bytes: Uint8Array, taken: () => void}[]} */
  const made = [];
  let wake = () => {};
  const ended = maker.run({...task, inParts: true}, stop.signal, undefined, (bytes) => new Promise((taken) => {
    made.push({bytes: bytes.slice(), taken});
    wake();
  })).then(() => true);
  ended.catch(() => {});   // thrown where it is awaited
  try {
    for (;;) {
      const part = made.shift();
      if (part) {
        yield part.bytes;
        part.taken();
      } else if (await Promise.race([ended, new Promise((woken) => { wake = () => woken(false); })])) {
        return;
      }
    }
  } finally {
    signal.removeEventListener("abort", stopWith);
    stop.abort();
  }
}

/**
 * The zip's members, each made when the zip comes to it; the songs that are
 * not whole gathered into `notes` on the way, in the words of the program
 * that made each.
 * @param {ZipSong[]} songs @param {"midi" | "save"} kind @param {ZipWork} work @param {AbortSignal} signal
 * @param {(done: number) => void} onSong
 */
async function* members(songs, kind, work, signal, onSong) {
  /** @type {string[]} */
  const notes = [];
  const ticksPerSecond = work.rate.ticksPerSecond();
  const madeFiles = askAhead(songs.length, (i) => work.maker.run({kind: "midi", file: songs[i].file, name: songs[i].path,
                                                                  ticksPerSecond, channels: EVERY_CHANNEL, loops: 1,
                                                                  mostBytes: HOLD_BYTES},
                                                                 signal));
  for (const [i, {path, file, summary}] of songs.entries()) {
    if (kind === "midi") {
      const made = await madeFiles(i);
      if (made.stderr) notes.push(made.stderr.trim());
      if (made.tooLarge) notes.push(`${path}: its MIDI file would be more than the page makes in memory (${sizeText(HOLD_BYTES)})`);
      if ((made.file instanceof Blob ? made.file.size : made.file.length) > 0) yield {name: path + ".mid", input: made.file, lastModified: file.lastModified};
    } else {
      const large = summary.listingMostBytes > WHOLE_LISTING_BYTES;
      const disk = large ? await pageFileOr(path + ".txt", signal) : null;
      try {
        const task = {kind, file, name: path, ...disk?.task};
        const input = disk ? await storedListing(work.maker, task, disk, signal)
                    : large ? listingInParts(work.maker, task, signal) : await work.maker.run(task, signal);
        if (summary.ended !== 0) notes.push(`${path}: ${summary.lastLine}`);
        yield {name: path + ".txt", input, lastModified: file.lastModified};
      } finally {
        disk?.abandon();   // read whole by the zip, which comes back only for the next member
      }
    }
    onSong(i + 1);
  }
  const about = kind === "midi"
    ? `The MIDI files of ${count(songs.length, "song")}, at ${ticksPerSecond} ticks a second, as qmarch-midi writes them`
    : `The listings of ${count(songs.length, "song")}, as qmarch lists them`;
  yield {name: "README.txt", lastModified: new Date(),
         input: `${about}.\n` +
                (notes.length ? `Not whole, or not all of it kept:\n${notes.join("\n")}\n` : "Every song is whole.\n")};
}

// The README's most: a song's notes are at most three lines, each its path
// and some words; then the line about the zip.
const NOTE_BYTES = 200, ABOUT_BYTES = 256;
const encoder = new TextEncoder();

/**
 * The most bytes the zip of the songs' MIDI files or listings can take, from
 * the most the summary gives for each: each member no larger than the page
 * makes it.
 * @param {ZipSong[]} songs @param {"midi" | "save"} kind @returns {number}
 */
function zipMostBytes(songs, kind) {
  let notesBytes = ABOUT_BYTES;
  const members = songs.map(({path, summary}) => {
    notesBytes += 3 * (encoder.encode(path).length + NOTE_BYTES);
    const size = kind === "midi" ? Math.min(summary.midiMostBytes, HOLD_BYTES) : summary.listingMostBytes;
    return {name: path + (kind === "midi" ? ".mid" : ".txt"), size};
  });
  return Number(predictLength([...members, {name: "README.txt", size: notesBytes}]));
}

/**
 * The native commands that make what the zip holds, in the folder.
 * @param {"midi" | "save"} kind @param {string} folder @param {number} ticksPerSecond
 */
const nativeCommand = (kind, folder, ticksPerSecond) => (kind === "midi"
  ? `find ${shellWord(folder)} -type f -exec qmarch-midi -r ${ticksPerSecond} {} +`
  : `find ${shellWord(folder)} -type f -exec sh -c 'for f; do qmarch "$f" > "$f.txt"; done' sh {} +`);

/**
 * Why the zip is not made, if it is not: where the engine gives the page no
 * way to disk (WebKit), it holds a zip in memory, several times over as it is
 * made, so one that may pass HOLD_BYTES is refused before any work. Chromium
 * and Firefox keep so large a Blob on disk as it is made.
 * @param {ZipSong[]} songs @param {"midi" | "save"} kind @param {string} folder @param {number} ticksPerSecond
 * @returns {Promise<string | null>}
 */
async function refusal(songs, kind, folder, ticksPerSecond) {
  const mostBytes = zipMostBytes(songs, kind);
  if (mostBytes <= HOLD_BYTES || await writesToDisk()) return null;
  return `The zip of ${kind === "midi" ? "every MIDI file" : "every listing"} could be up to ${sizeText(mostBytes)} ` +
         `(${mostBytes} bytes): more than the page makes in memory here (${sizeText(HOLD_BYTES)}). ` +
         `On your own machine: ${nativeCommand(kind, folder, ticksPerSecond)}`;
}

/**
 * The button that saves every song's MIDI file ("midi") or listing ("save")
 * in one zip, named after the folder.
 * @param {() => ZipSong[]} songs @param {"midi" | "save"} kind @param {string} folder
 * @param {ZipWork} work @param {AbortSignal} signal
 */
export function zipButton(songs, kind, folder, work, signal) {
  const label = kind === "midi" ? "Save every MIDI file" : "Save every listing";
  const button = element("button", {type: "button", className: "zip"}, label);
  button.addEventListener("click", async () => {
    if (isBusy(button)) return;
    const all = songs();
    const refused = await refusal(all, kind, folder, work.rate.ticksPerSecond());
    if (refused) {
      if (!button.nextElementSibling?.matches(".refused")) button.after(" ", element("span", {className: "error refused"}));
      /** @type {Element} */ (button.nextElementSibling).textContent = refused;
      say(refused);
      return;
    }
    setBusy(button, `Making the zip… 0 of ${all.length}`);
    const due = createShowPace();
    try {
      const zip = await downloadZip(members(all, kind, work, signal, (done) => {
        if (due()) button.textContent = `Making the zip… ${done} of ${all.length}`;
      })).blob();
      const link = element("a", {className: "zip", download: `${folder}-${kind === "midi" ? "midi" : "listings"}.zip`,
                                 href: URL.createObjectURL(zip)}, label);
      const focused = document.activeElement === button;
      button.replaceWith(link);
      if (focused) link.focus();
      say(`${label}: saved as ${link.download}.`);
      link.click();
    } catch (e) {
      setBusy(button, null);
      if (!(e instanceof Dropped)) say(`${label} failed: ${words(e)}`);
    }
  });
  return button;
}
