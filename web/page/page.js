// The page: its controls. It takes the chosen or dropped files and shows a
// result for each as it comes, a folder as a table of its songs; it owns the
// rate, the SoundFont chosen, the options of loops and effects and the
// player, which every result is given.
// The programs' worker runs the programs, in three workers of its script,
// each through its own queue of jobs: the lister runs qmarch on each song for
// the listing's start and end, and SongSummary on each song of a folder; the
// drawer runs the decoder for the notes, and draws them, and for where a
// damaged song breaks; the maker runs qmarch for a listing to save and
// qmarch-midi for a song's MIDI file, so that what a user asks for never
// waits behind the listings of other songs.
import wasm from "qmarch-wasm";
import workerScript from "qmarch-worker";
import {count, say} from "./dom.js";
import {createJobQueue} from "./jobs.js";
import {createPlayer} from "./playback.js";
import {createRate} from "./rate.js";
import {dropResult, showResult} from "./result-view.js";
import {createSoundFontChoice, isSoundFont} from "./soundfont.js";
import {createSoundOptions} from "./sound-options.js";
import {createSongTable, filesUnder} from "./folder.js";
import {createSoundScore} from "./sound.js";
import {createScore} from "./synth.js";
import {scriptUrl, unpack} from "./unpack.js";

// For scripts that drive the page, its tests among them.
export {createScore, createSoundScore};

/** @param {string} id */
const byId = (id) => /** @type {HTMLElement} */ (document.getElementById(id));
const results = byId("results");

// A queue starts its worker once the WebAssembly is compiled, and so once
// the workers' script is unpacked too.
/** @type {string} */
let workerUrl = "";
const compiled = scriptUrl(workerScript).then(async (url) => {
  workerUrl = url;
  return WebAssembly.compile(await unpack(wasm));
});
const startWorker = () => new Worker(workerUrl);

const rate = createRate(/** @type {HTMLInputElement} */ (byId("rate")));
const sketchButton = /** @type {HTMLButtonElement} */ (byId("sketch"));
const soundFonts = createSoundFontChoice(byId("soundfont-status"), sketchButton);
/** @param {string} id */
const input = (id) => /** @type {HTMLInputElement} */ (byId(id));
const soundOptions = createSoundOptions({loops: input("loops"), fade: input("fade"), forever: input("forever"),
                                         effects: input("effects"), trouble: byId("options-trouble")});
/** The SoundFont in use, if one is. */
export const soundFont = () => soundFonts.current();
/** @type {import("./result-view.js").PageWork} */
const work = {
  lister: createJobQueue(startWorker, "lister", compiled),
  drawer: createJobQueue(startWorker, "drawer", compiled),
  maker: createJobQueue(startWorker, "maker of files", compiled),
  rate,
  soundFonts,
  soundOptions,
  player: createPlayer({rate, soundFonts, soundOptions}),
};

/** @type {import("./result.js").Result[]} */
let shown = [];

// A file chosen again replaces its own result, in its place. A SoundFont
// dropped among songs is taken for Play and Save as WAV.
/** @param {Iterable<File>} dropped */
function showFiles(dropped) {
  const files = [...dropped].filter((file) => !isSoundFont(file)), soundFontFile = [...dropped].find(isSoundFont);
  if (soundFontFile) soundFonts.choose(soundFontFile);
  if (files.length === 0) return;
  for (const file of files) {
    const result = showResult(file, work), old = shown.find((r) => r.name === file.name);
    if (old) {
      dropResult(old, work);
      old.section.replaceWith(result.section);
      shown = shown.filter((r) => r !== old);
    } else {
      results.append(result.section);
    }
    shown.push(result);
  }
  say(`Listing ${count(files.length, "file")}…`);
}

const songTable = createSongTable(byId("songs"), work, (file) => showFiles([file]));
byId("folder").addEventListener("change", (event) => {
  const input = /** @type {HTMLInputElement} */ (event.target);
  if (input.files) songTable.show([...input.files].map((file) => ({file, path: file.webkitRelativePath || file.name})));
  input.value = "";
});
byId("clear").addEventListener("click", () => {
  songTable.clear();
  for (const result of shown) dropResult(result, work);
  shown = [];
  results.replaceChildren();
  say("Results cleared.");
});
byId("soundfont").addEventListener("change", (event) => {
  const input = /** @type {HTMLInputElement} */ (event.target);
  if (input.files?.[0]) soundFonts.choose(input.files[0]);
  input.value = "";
});
sketchButton.addEventListener("click", () => soundFonts.useSketch());
byId("files").addEventListener("change", (event) => {
  const input = /** @type {HTMLInputElement} */ (event.target);
  if (input.files) showFiles(input.files);
  input.value = "";
});
document.addEventListener("dragover", (event) => {
  event.preventDefault();
  document.body.classList.add("dragging");
});
document.addEventListener("dragleave", () => document.body.classList.remove("dragging"));
document.addEventListener("drop", (event) => {
  event.preventDefault();
  document.body.classList.remove("dragging");
  if (!event.dataTransfer) return;
  // A folder dropped, with or without files beside it, becomes a table of songs.
  /** @type {FileSystemEntry[]} */
  const entries = [];
  for (const item of event.dataTransfer.items) {
    const entry = item.webkitGetAsEntry();
    if (entry) entries.push(entry);
  }
  if (entries.some((entry) => entry.isDirectory)) filesUnder(entries).then(songTable.show);
  else showFiles(event.dataTransfer.files);
});
