// The page: its controls. It takes the chosen or dropped files and shows a
// result for each as it comes; it keeps the rate for Play and Save as MIDI.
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
import {remakeMidi} from "./saving.js";
import {createScore} from "./synth.js";

// For scripts that drive the page, its tests among them.
export {createScore};

/** @param {string} id */
const byId = (id) => /** @type {HTMLElement} */ (document.getElementById(id));
const results = byId("results");
const rateInput = /** @type {HTMLInputElement} */ (byId("rate"));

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

const maker = createJobQueue(startWorker, "maker of files", compiled);
/** @type {import("./result.js").PageWork} */
const work = {
  lister: createJobQueue(startWorker, "lister", compiled),
  drawer: createJobQueue(startWorker, "drawer", compiled),
  maker,
  ticksPerSecond: () => ticksPerSecond,
  player: createPlayer({maker, ticksPerSecond: () => ticksPerSecond}),
};
/** @type {import("./view.js").View[]} */
let views = [];

// A file chosen again replaces its own result, in its place.
/** @param {FileList} files */
function showFiles(files) {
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

byId("clear").addEventListener("click", () => {
  for (const view of views) dropResult(view, work);
  views = [];
  results.replaceChildren();
  say("Results cleared.");
});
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
  if (event.dataTransfer) showFiles(event.dataTransfer.files);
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
  for (const view of views) remakeMidi(view, work);
});
