// The page: its controls. It takes the chosen or dropped files and shows a
// result for each as it comes; it keeps the rate for Play and Save as MIDI,
// and the SoundFont for Play and Save as WAV.
// Three workers do the work, each through its own queue of jobs: the lister
// runs qmarch on each song for the listing's start and end; the drawer runs
// the decoder for the notes, and draws them; the maker runs qmarch for a
// listing to save and qmarch-midi for a song's MIDI file, so that what a user
// asks for never waits behind the listings of other songs.
import wasm from "qmarch-wasm";
import workerScript from "qmarch-worker";
import {count, say} from "./dom.js";
import {createJobQueue} from "./jobs.js";
import {createPlayer} from "./playback.js";
import {dropResult, showResult} from "./result.js";
import {forgetWav} from "./recording.js";
import {remakeMidi} from "./saving.js";
import {createSoundFontChoice, isSoundFont} from "./soundfont.js";
import {createSongTable, filesUnder} from "./folder.js";
import {createSoundScore} from "./sound.js";
import {createScore} from "./synth.js";

// For scripts that drive the page, its tests among them.
export {createScore, createSoundScore};

/** @param {string} id */
const byId = (id) => /** @type {HTMLElement} */ (document.getElementById(id));
const results = byId("results");
const rateInput = /** @type {HTMLInputElement} */ (byId("rate"));
const sketchButton = /** @type {HTMLButtonElement} */ (byId("sketch"));

const compiled = WebAssembly.compile(wasm);
const workerUrl = URL.createObjectURL(new Blob([workerScript], {type: "text/javascript"}));
const startWorker = () => new Worker(workerUrl);

// Ticks a second, for Play and Save as MIDI, within the limits the input
// gives (qmarch-midi's own), kept for the next visit where the browser lets
// the page keep it.
const RATE_KEY = "qmarch-rate";
/** @param {number} n */
const validRate = (n) => Number.isInteger(n) && n >= Number(rateInput.min) && n <= Number(rateInput.max);
let ticksPerSecond = rateInput.valueAsNumber;
try {
  const kept = Number(localStorage.getItem(RATE_KEY));
  if (validRate(kept)) ticksPerSecond = rateInput.valueAsNumber = kept;
} catch (e) {
  // A page from file:// may have no storage; it starts at the default each time.
}

/** @type {import("./view.js").View[]} */
let views = [];
const soundFonts = createSoundFontChoice(byId("soundfont-status"), sketchButton, () => {
  for (const view of views) forgetWav(view, work);
});
const maker = createJobQueue(startWorker, "maker of files", compiled);
/** The SoundFont in use, if one is. */
export const soundFont = () => soundFonts.current();
/** @type {import("./result.js").PageWork} */
const work = {
  lister: createJobQueue(startWorker, "lister", compiled),
  drawer: createJobQueue(startWorker, "drawer", compiled),
  maker,
  ticksPerSecond: () => ticksPerSecond,
  soundFont,
  player: createPlayer({maker, ticksPerSecond: () => ticksPerSecond, soundFont}),
};

// A file chosen again replaces its own result, in its place. A SoundFont
// dropped among songs is taken for Play and Save as WAV.
/** @param {Iterable<File>} dropped */
function showFiles(dropped) {
  const files = [...dropped].filter((file) => !isSoundFont(file)), soundFont = [...dropped].find(isSoundFont);
  if (soundFont) soundFonts.choose(soundFont);
  if (files.length === 0) return;
  for (const file of files) {
    const view = showResult(file, work), old = views.find((v) => v.name === file.name);
    if (old) {
      dropResult(old, work);
      old.section.replaceWith(view.section);
      views = views.filter((v) => v !== old);
    } else {
      results.append(view.section);
    }
    views.push(view);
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
  for (const view of views) dropResult(view, work);
  views = [];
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
rateInput.addEventListener("change", () => {
  if (!validRate(rateInput.valueAsNumber)) return;
  ticksPerSecond = rateInput.valueAsNumber;
  try {
    localStorage.setItem(RATE_KEY, String(ticksPerSecond));
  } catch (e) {
    // kept for this visit only
  }
  work.player.setTicksPerSecond(ticksPerSecond);
  songTable.rateChanged();
  for (const view of views) {
    remakeMidi(view, work);
    forgetWav(view, work);
  }
});
