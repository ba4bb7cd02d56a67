// The SoundFont Play and Save as WAV use: the one the user chose or dropped,
// read on this computer and handed to the sound worker; until then, or when
// the user goes back to it, the sketch. The page says which is in use, and
// its body carries the SoundFont's name as data-soundfont. A file that cannot
// be read as a SoundFont leaves in use what was; one that does not begin as a
// SoundFont is refused before the rest of it is read. A change of what is in
// use is said once; each saved file of sound listens, and each channel's
// instrument.
import {count, createChanges, say, words} from "./dom.js";
import {createSound} from "./sound.js";

/**
 * The SoundFont in use: its file's name, how many instruments it has and
 * each, and the worker that holds it.
 * @typedef {{name: string, instruments: number, presets: Preset[], sound: import("./sound.js").Sound}} Chosen
 */

/**
 * Whether a file's name says it is a SoundFont.
 * @param {File} file
 */
export const isSoundFont = (file) => /\.sf[23]$/i.test(file.name);

/**
 * Whether a file begins as a SoundFont does: a RIFF file of form "sfbk".
 * @param {File} file
 */
async function beginsAsSoundFont(file) {
  const start = new Uint8Array(await file.slice(0, 12).arrayBuffer());
  return String.fromCharCode(...start.subarray(0, 4)) === "RIFF" && String.fromCharCode(...start.subarray(8, 12)) === "sfbk";
}

/**
 * @typedef {object} SoundFontChoice
 * @property {() => Chosen | null} current
 * @property {(file: File) => Promise<void>} choose
 * @property {() => void} useSketch
 * @property {(listener: () => void, signal?: AbortSignal) => void} listen  for each change of what is in use
 */

/**
 * @param {HTMLElement} status  where the page says what is in use
 * @param {HTMLButtonElement} sketchButton  goes back to the sketch
 * @returns {SoundFontChoice}
 */
export function createSoundFontChoice(status, sketchButton) {
  const changes = createChanges();
  /** @type {Chosen | null} */
  let chosen = null;
  /** @type {import("./sound.js").Sound | null} */
  let sound = null;
  let latest = 0;
  const inUse = () => (chosen ? `${chosen.name} (${count(chosen.instruments, "instrument")})` : "the sketch");

  /** @param {string} text @param {boolean} failed */
  function tell(text, failed) {
    status.textContent = text;
    status.classList.toggle("error", failed);
    say(text);
  }

  /** @param {Chosen | null} now */
  function use(now) {
    chosen = now;
    if (now) document.body.dataset.soundfont = now.name;
    else delete document.body.dataset.soundfont;
    sketchButton.hidden = !now;
    tell(`Play and Save as WAV use ${inUse()}.`, false);
    changes.say();
  }

  return {
    current: () => chosen,
    async choose(file) {
      const mine = ++latest;
      tell(`Reading the SoundFont ${file.name}…`, false);
      try {
        if (!(await beginsAsSoundFont(file))) throw new Error("it does not begin as one (RIFF, sfbk)");
        sound ??= createSound();
        const {instruments, presets} = await sound.load(await file.arrayBuffer());
        if (mine === latest) use({name: file.name, instruments, presets, sound});
      } catch (e) {
        if (mine !== latest) return;
        tell(`${file.name} could not be used as a SoundFont: ${words(e).replace(/\.+$/, "")}. ` +
             `Play and Save as WAV still use ${inUse()}.`, true);
      }
    },
    useSketch() {
      latest++;
      use(null);
    },
    listen: changes.listen,
  };
}
