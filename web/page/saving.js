// What a result saves as the programs write it: its listing, made anew and
// whole; and its MIDI file, at the rate of the moment, of the channels heard,
// played through as many times as Loops says.
// Each is handed to the browser as a download. The maker makes both, so that
// they never wait behind the listings of other songs.
import {element, isBusy, say, setBusy, shellWord, sizeText, words} from "./dom.js";
import {Dropped, Stopped} from "./jobs.js";
import {EVERY_CHANNEL, whyFailed} from "./result.js";
import {diskFileIfAny, diskFileOr} from "./to-disk.js";

/** @typedef {import("./result.js").Result} Result */
/** @typedef {import("./to-disk.js").DiskFile} DiskFile */

/**
 * The most the page makes of one file to save in memory: some engines hold
 * such a file whole, and a larger one could end the tab. A larger one is
 * refused before any work, with the command that makes it on the user's own
 * machine, unless it can be written to disk as it is made.
 */
export const HOLD_BYTES = 1 << 30;

/**
 * Why a file of `sizeBytes` is not made, if it is not.
 * @param {string} what  the file, as the refusal names it
 * @param {number} sizeBytes
 * @param {string} command  the native command that makes it
 * @returns {string | null}
 */
export function tooLarge(what, sizeBytes, command) {
  if (sizeBytes <= HOLD_BYTES) return null;
  return `${what} would be ${sizeText(sizeBytes)} (${sizeBytes} bytes): more than the page makes in memory ` +
         `(${sizeText(HOLD_BYTES)}). On your own machine: ${command}`;
}

/**
 * Save listing: the listing made anew, all of it. One too large for the page
 * to make in memory is written to disk as it is made, where the engine
 * allows it, and is otherwise refused before any work. A failure may be tried
 * again, though a browser may refuse a file changed since it was chosen.
 * @param {Result} result @param {HTMLButtonElement} button @param {import("./jobs.js").JobQueue} maker
 * @param {number} sizeBytes  the listing's size
 */
export async function saveListing(result, button, maker, sizeBytes) {
  if (isBusy(button)) return;
  const savedAs = result.name + ".txt", command = `qmarch ${shellWord(result.name)} > ${shellWord(savedAs)}`;
  /** @type {DiskFile | null} */
  let disk = null;
  const refused = tooLarge(`The listing of ${result.name}`, sizeBytes, command);
  if (refused && !(disk = await diskFileOr(result, savedAs, refused))) return;
  setBusy(button, "Making the listing…");
  say(`Making the listing of ${result.name}…`);
  /** @type {Blob | null} */
  let listing;
  try {
    const task = {kind: /** @type {const} */ ("save"), file: result.file, name: result.name, ...disk?.task};
    listing = await maker.run(task, result.signal, undefined, disk?.onPart);
    if (disk) listing = await disk.finish();
  } catch (e) {
    disk?.abandon();
    if (e instanceof Dropped) return;
    result.showTrouble(disk && !(e instanceof Stopped)
      ? `Could not save the listing of ${result.name}: ${words(e).replace(/\.+$/, "")}. On your own machine: ${command}`
      : whyFailed(result.name, e, true));
    setBusy(button, null);
    return;
  }
  result.show({saved: true});
  if (!listing) {
    setBusy(button, null);
    say(`The listing of ${result.name} is saved as ${disk?.savedAs}.`);
    return;
  }
  const link = element("a", {className: "save", href: URL.createObjectURL(listing), download: savedAs},
                       "Save listing");
  const focused = document.activeElement === button;
  button.replaceWith(link);
  if (focused) link.focus();
  say(`The listing of ${result.name} is saved as ${link.download}.`);
  link.click();
}

/**
 * A result's MIDI files, each made by qmarch-midi the first time it is asked
 * for; of those made, only the one asked for last is kept.
 * @typedef {object} MidiFiles
 * @property {(ticksPerSecond: number, channels: number, loops: number) => Promise<Blob>} fileAt
 *   at a rate, of the channels of a mask, played through `loops` times
 * @property {(loops: number) => Promise<Blob>} everyChannel
 *   of every channel, played through `loops` times, at whichever rate one was
 *   made, or else at the rate of the moment: Play reads its ticks, and mutes
 *   channels itself
 * @property {(disk: DiskFile, ticksPerSecond: number, channels: number, loops: number) => Promise<Blob | null>} onDisk
 *   one made on disk as it is written, not kept: the file of the page's own
 *   once whole, or null for a file the user picked
 */

/**
 * The native command that makes a song's MIDI file as the page makes it.
 * @param {string} name @param {number} ticksPerSecond @param {number} loops
 * @param {number} channels  bit N for channel N
 */
export function midiCommand(name, ticksPerSecond, loops, channels) {
  const heard = Array.from({length: 16}, (_, c) => c).filter((c) => channels >> c & 1);
  const only = channels === EVERY_CHANNEL ? "" : ` -c ${heard.join(",")}`;
  return `qmarch-midi -r ${ticksPerSecond} -l ${loops}${only} -o ${shellWord(name + ".mid")} ${shellWord(name)}`;
}

/**
 * How many passes the MIDI file a song is played from needs: two mark the
 * loop that its timeline plays through as often as it is asked, and fades
 * into; one will do for one pass without a fade.
 * @param {{passes: number, fadeSeconds: number}} how
 */
export const loopsToPlay = ({passes, fadeSeconds}) => (passes > 1 || fadeSeconds > 0 ? 2 : 1);

/**
 * What the MIDI files need of the page: the maker, and the rate.
 * @typedef {{maker: import("./jobs.js").JobQueue, rate: import("./rate.js").Rate}} MidiWork
 */

/**
 * A result's MIDI files. What qmarch-midi says of the song (events left out,
 * a damaged song's file incomplete) goes to `said`, once; where it wrote no
 * file, why is the file's failure.
 * @param {Result} result @param {(text: string) => void} said @param {MidiWork} work
 * @returns {MidiFiles}
 */
export function createMidiFiles(result, said, work) {
  /** @typedef {{file: Promise<Blob>, channels: number, loops: number, done: boolean}} Making */
  /** @type {Map<string, Making>} the files asked for, by rate, channels and loops */
  const files = new Map();
  let saidOnce = false;

  /** @param {Made} written @param {number} sizeBytes */
  function check(written, sizeBytes) {
    if (sizeBytes === 0) throw new Error(written.stderr.trim() || "qmarch-midi wrote no MIDI file.");
    if (written.stderr && !saidOnce) {
      saidOnce = true;
      said(written.stderr.trimEnd());
    }
  }

  /** @param {Made} written @param {string} command  the native command that makes it */
  function fileOf(written, command) {
    if (written.tooLarge)
      throw new Error(`The MIDI file of ${result.name} would be more than the page makes in memory ` +
                      `(${sizeText(HOLD_BYTES)}). On your own machine: ${command}`);
    const file = written.file instanceof Blob ? written.file : new Blob([written.file], {type: "audio/midi"});
    check(written, file.size);
    return file;
  }

  /** @type {MidiFiles["onDisk"]} */
  async function onDisk(disk, ticksPerSecond, channels, loops) {
    let writtenBytes = 0;
    /** @param {Uint8Array} bytes */
    const onPart = (bytes) => {
      writtenBytes += bytes.length;
      return disk.onPart(bytes);
    };
    try {
      const task = {kind: /** @type {const} */ ("midi"), file: result.file, name: result.name, ticksPerSecond,
                    channels, loops, mostBytes: Infinity, ...disk.task};
      const written = await work.maker.run(task, result.signal, undefined, onPart);
      const file = await disk.finish();
      check(written, file ? file.size : writtenBytes);
      return file;
    } catch (e) {
      disk.abandon();
      if (e instanceof Dropped) throw e;
      const command = midiCommand(result.name, ticksPerSecond, loops, channels);
      throw new Error(e instanceof Stopped ? whyFailed(result.name, e, true)
        : `Could not save the MIDI file of ${result.name}: ${words(e).replace(/\.+$/, "")}. On your own machine: ${command}`);
    }
  }

  /** @param {number} ticksPerSecond @param {number} channels @param {number} loops */
  function fileAt(ticksPerSecond, channels, loops) {
    const key = `${ticksPerSecond} ${channels} ${loops}`;
    let making = files.get(key);
    if (!making) {
      const task = {kind: /** @type {const} */ ("midi"), file: result.file, name: result.name, ticksPerSecond,
                    channels, loops, mostBytes: HOLD_BYTES};
      const command = midiCommand(result.name, ticksPerSecond, loops, channels);
      const file = work.maker.run(task, result.signal).then((written) => fileOf(written, command), (e) => {
        throw e instanceof Dropped ? e : new Error(whyFailed(result.name, e, true));
      });
      /** @type {Making} */
      const entry = making = {file, channels, loops, done: false};
      files.set(key, entry);
      file.then(() => { entry.done = true; }, () => {
        if (files.get(key) === entry) files.delete(key);
      });
    }
    for (const [other, old] of files) if (other !== key && old.done) files.delete(other);
    return making.file;
  }

  return {
    fileAt,
    onDisk,
    everyChannel(loops) {
      const any = [...files.values()].find((making) => making.channels === EVERY_CHANNEL && making.loops === loops);
      return any ? any.file : fileAt(work.rate.ticksPerSecond(), EVERY_CHANNEL, loops);
    },
  };
}

/**
 * A result's "Save as MIDI": the file at the rate of the moment, of the
 * channels heard, with the loops asked for, saved as a link that is clicked
 * at once and may be clicked again. A new rate, channels heard or loops make
 * the saved file anew; until it is, the link gives way to a button that says
 * so, so that no one saves the old one. A file that could be larger than the
 * page makes in memory (each pass at most `midiMostBytes`) is made on disk
 * as it is written, where the engine gives a way there, and saved once, the
 * button staying; elsewhere it is made in memory as any other, up to that.
 * @param {Result} result @param {MidiFiles} midiFiles @param {number} midiMostBytes
 * @param {{rate: import("./rate.js").Rate, soundOptions: import("./sound-options.js").SoundOptions}} work
 * @returns {HTMLButtonElement}
 */
export function createMidiButton(result, midiFiles, midiMostBytes, work) {
  /** @type {HTMLAnchorElement | null} the file saved, once saved */
  let savedLink = null;
  /** @type {HTMLButtonElement | null} the saved file's stand-in while it is made anew */
  let standIn = null;

  const savedFile = () => (result.heardChannels() === 0
    ? Promise.reject(new Error("No channel is heard: choose one or more to save the song as MIDI."))
    : midiFiles.fileAt(work.rate.ticksPerSecond(), result.heardChannels(), work.soundOptions.loops()));

  function saveButton() {
    const button = element("button", {type: "button", className: "midi"}, "Save as MIDI");
    button.addEventListener("click", () => save(button));
    return button;
  }

  /** @param {HTMLButtonElement} button @param {DiskFile} disk */
  async function saveOnDisk(button, disk) {
    setBusy(button, "Making the MIDI file…");
    say(`Making the MIDI file of ${result.name}…`);
    try {
      const file = await midiFiles.onDisk(disk, work.rate.ticksPerSecond(), result.heardChannels(),
                                          work.soundOptions.loops());
      if (file) element("a", {href: URL.createObjectURL(file), download: disk.savedAs}).click();
      say(`The MIDI file of ${result.name} is saved as ${disk.savedAs}.`);
    } catch (e) {
      if (e instanceof Dropped) return;
      result.showTrouble(words(e));
    }
    setBusy(button, null);
  }

  /** @param {HTMLButtonElement} button */
  async function save(button) {
    if (isBusy(button)) return;
    // Each pass after the first takes no more than the first, and the file's
    // header, releases and end but once.
    if (result.heardChannels() !== 0 && work.soundOptions.loops() * midiMostBytes > HOLD_BYTES) {
      const disk = await diskFileIfAny(result, result.name + ".mid");
      if (disk) return saveOnDisk(button, disk);
      if (disk === false) return;
    }
    setBusy(button, "Making the MIDI file…");
    say(`Making the MIDI file of ${result.name}…`);
    try {
      const file = await savedFile();
      const link = savedLink = element("a", {className: "midi", download: result.name + ".mid",
                                             href: URL.createObjectURL(file)}, "Save as MIDI");
      const focused = document.activeElement === button;
      button.replaceWith(link);
      if (focused) link.focus();
      say(`The MIDI file of ${result.name} is saved as ${link.download}.`);
      link.click();
    } catch (e) {
      if (e instanceof Dropped) return;
      result.showTrouble(words(e));
      setBusy(button, null);
    }
  }

  async function remake() {
    const saved = savedLink;
    if (!saved) return;
    const mine = element("button", {type: "button", className: "midi", disabled: true}, "Making the MIDI file…");
    (standIn ?? saved).replaceWith(mine);
    standIn = mine;
    /** @type {Blob | null} */
    let file = null;
    try {
      file = await savedFile();
    } catch (e) {
      if (e instanceof Dropped) return;
      if (standIn === mine) result.showTrouble(words(e));
    }
    if (standIn !== mine) return;   // the rate or the channels changed again since
    standIn = null;
    if (!file) {
      savedLink = null;
      mine.replaceWith(saveButton());
      return;
    }
    URL.revokeObjectURL(saved.href);
    saved.href = URL.createObjectURL(file);
    mine.replaceWith(saved);
  }

  work.rate.listen(remake, result.signal);
  let loops = work.soundOptions.loops();
  work.soundOptions.listen(() => {
    if (loops !== (loops = work.soundOptions.loops())) remake();
  }, result.signal);
  result.onChannels(remake);
  return saveButton();
}
