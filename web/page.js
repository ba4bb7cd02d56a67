// The page: takes the chosen or dropped files and shows each result as it
// comes. Three workers do the work, each through its own queue of jobs: the
// lister runs qmarch on each song for the listing's start and end; the drawer
// runs the decoder for the events, and draws the notes; the maker runs
// qmarch for a listing to save and qmarch-midi for a song's MIDI file, so
// that what a user asks for never waits behind the listings of other songs.
// Each keeps nothing of a listing but what it shows. The page saves the MIDI
// file and plays it.
import wasm from "qmarch-wasm";
import workerScript from "qmarch-worker";
import {Dropped, Jobs, Stopped} from "./jobs.js";
import {TRACK} from "./midi.js";
import {Score} from "./player.js";

// For scripts that drive the page, its tests among them.
export {Score};

/**
 * A result: a song chosen, what is known of it and the parts of the page
 * that show it. Its state is kept here, and written into the section's data-*
 * attributes by Mark, for whoever reads the page: data-status (absent while
 * it is listed, then the exit status, or "failed" where it could not be
 * listed), data-picture, data-playing and data-saved.
 * @typedef {object} View
 * @property {number} id
 * @property {string} name
 * @property {File} file
 * @property {HTMLElement} section
 * @property {HTMLElement} progress
 * @property {number | "failed" | null} status
 * @property {"drawn" | "none" | "failed" | null} picture
 * @property {"true" | "paused" | null} playing
 * @property {boolean} saved
 * @property {Map<number, MidiFile>} made     the MIDI file at each rate asked for
 * @property {HTMLElement | null} music       the paragraph of Play, Stop and Save as MIDI
 * @property {HTMLElement | null} playhead
 * @property {number} span                    the ticks the picture's width stands for
 * @property {HTMLAnchorElement | null} link  Save as MIDI, once saved
 * @property {HTMLButtonElement | null} making  the link's stand-in while it is made anew
 * @property {HTMLElement | null} trouble     what went wrong after the listing, the latest only
 * @property {boolean} said                   qmarch-midi's message shown
 */
/** @typedef {{file: Promise<Blob>, done: boolean}} MidiFile */

const compiled = WebAssembly.compile(wasm);
const workerUrl = URL.createObjectURL(new Blob([workerScript], {type: "text/javascript"}));
const worker = () => new Worker(workerUrl);
const lister = Jobs(worker, "lister", compiled);
const drawer = Jobs(worker, "drawer", compiled);
const maker = Jobs(worker, "maker of files", compiled);

/** @param {string} id */
const byId = (id) => /** @type {HTMLElement} */ (document.getElementById(id));
const results = byId("results"), announcer = byId("announce");
const rate = /** @type {HTMLInputElement} */ (byId("rate"));
/** @type {Map<number, View>} */
const views = new Map();
let next = 0;

// Ticks a second, for Play and Save as MIDI, kept for the next visit where
// the browser lets the page keep it.
const RATE_KEY = "qmarch-rate";
/** @param {number} n */
const valid = (n) => Number.isInteger(n) && n >= 1 && n <= 1000;
let ticks = 60;
try {
  const kept = Number(localStorage.getItem(RATE_KEY));
  if (valid(kept)) ticks = rate.valueAsNumber = kept;
} catch (e) {
  // A page from file:// may have no storage; it starts at 60 each time.
}

/**
 * A song playing or paused: its view, its audio context, its score once its
 * MIDI file is there, and the timer that moves it on.
 * @typedef {object} Playing
 * @property {View} view
 * @property {AudioContext} ctx
 * @property {boolean} busy          handing events to the synth
 * @property {ReturnType<typeof Score>} [score]
 * @property {ReturnType<typeof setInterval>} [timer]
 */
/** @type {Playing | null} */
let playing = null;

/**
 * @template {keyof HTMLElementTagNameMap} T
 * @param {T} tag
 * @param {Partial<HTMLElementTagNameMap[T]>} props
 * @param {(Node | string)[]} children
 * @returns {HTMLElementTagNameMap[T]}
 */
function element(tag, props, ...children) {
  const e = Object.assign(document.createElement(tag), props);
  e.append(...children);
  return e;
}

/** @param {number} n @param {string} thing */
function count(n, thing) {
  return `${n} ${thing}${n === 1 ? "" : "s"}`;
}

/** @param {number} size */
function bytes(size) {
  if (size < 1 << 10) return count(size, "byte");
  return size < 1 << 20 ? `${(size / (1 << 10)).toFixed(1)} KiB` : `${(size / (1 << 20)).toFixed(1)} MiB`;
}

// What is happening, said to screen readers as well as shown.
/** @param {string} text */
function Say(text) {
  announcer.textContent = text;
}

/**
 * Writes a result's state into its section's attributes.
 * @param {View} view
 */
function Mark(view) {
  const {dataset} = view.section;
  const attributes = {status: view.status, picture: view.picture, playing: view.playing,
                      saved: view.saved ? "true" : null};
  for (const [key, value] of Object.entries(attributes)) {
    if (value === null) delete dataset[key];
    else dataset[key] = String(value);
  }
}

/**
 * Changes a result's state, and its attributes with it.
 * @param {View} view
 * @param {Partial<View>} changes
 */
function Change(view, changes) {
  Object.assign(view, changes);
  Mark(view);
}

// Ends what is still to come for a result that is dropped.
/** @param {View} view */
function Drop(view) {
  if (playing?.view === view) StopPlaying();
  for (const jobs of [lister, drawer, maker]) jobs.drop(view);
  views.delete(view.id);
}

// A file chosen again replaces its own result, in its place.
/** @param {FileList} files */
function ListFiles(files) {
  for (const file of files) {
    const id = next++;
    const progress = element("p", {className: "progress"}, "Waiting…");
    const section = element("section", {className: "result"}, element("h2", {}, file.name), progress);
    section.dataset.file = file.name;
    const old = [...views.values()].find((view) => view.name === file.name);
    if (old) {
      Drop(old);
      old.section.replaceWith(section);
    } else {
      results.append(section);
    }
    /** @type {View} */
    const view = {id, section, progress, name: file.name, file, status: null, picture: null, playing: null,
                  saved: false, made: new Map(), music: null, playhead: null, span: 0, link: null,
                  making: null, trouble: null, said: false};
    views.set(id, view);
    const request = {file, name: file.name};
    const listed = lister.run({kind: "list", ...request}, view, (size) => {
      view.progress.textContent = `Listing… ${bytes(size)} so far`;
    });
    /** @type {Promise<Roll | {failed: unknown}>} */
    const drawn = drawer.run({kind: "draw", ...request}, view).catch((e) => ({failed: e}));
    listed.then((m) => Done(view, m), (e) => Failed(view, e));
    Promise.all([listed, drawn]).then(([, roll]) => Roll(view, roll), (e) => {
      // A listing that failed says why; there is nothing to draw beside it.
      if (!(e instanceof Dropped)) Change(view, {picture: "none"});
    });
  }
  Say(`Listing ${count(files.length, "file")}…`);
}

/** @param {View} view @param {Listed} m */
function Done(view, m) {
  const {section} = view;
  view.progress.remove();
  const lines = m.preview.split("\n");
  if (lines[lines.length - 1] === "") lines.pop();
  // The error line is the last line of the listing; it is shown apart.
  const tailLines = m.tail.split("\n");
  if (tailLines[tailLines.length - 1] === "") tailLines.pop();
  const last = tailLines[tailLines.length - 1] || "";
  const error = m.status !== 0 && last.startsWith("Error: ") ? last : "";
  const whole = m.preview.length === m.size;
  if (whole && error) lines.pop();
  const outcome = m.status === 0 ? "Listed to its end: exit status 0."
                                 : "Stopped with an error: exit status " + m.status + ".";
  const save = element("button", {type: "button", className: "save"}, "Save listing");
  save.addEventListener("click", () => SaveListing(view, save));
  section.append(element("p", {className: "outcome"}, outcome, " ", save,
                         element("span", {className: "muted"}, ` (${bytes(m.size)})`)));
  if (lines.length > 0) {   // a file that is not a song has no events to save
    view.music = element("p", {className: "music"}, MidiButton(view));
    section.append(view.music,
                   element("pre", {tabIndex: 0, ariaLabel: "Listing of " + view.name}, lines.join("\n")));
  }
  if (!whole)
    section.append(element("p", {className: "muted"},
                           `The page shows the first ${bytes(m.preview.length)} of the listing; ` +
                           "Save listing gives the whole of it."));
  if (error) section.append(element("pre", {className: "error"}, error));
  if (m.stderr) section.append(element("pre", {className: "error"}, m.stderr));
  section.classList.add("status-" + (m.status === 0 ? 0 : 1));
  Change(view, {status: m.status});
  Say(`${view.name}: ${outcome}${error ? " " + error : ""}`);
}

// The picture goes in once the listing is there, whichever came first.
/** @param {View} view @param {Roll | {failed: unknown}} m */
function Roll(view, m) {
  const {section} = view, outcome = /** @type {HTMLElement} */ (section.querySelector(".outcome"));
  if ("failed" in m) {
    if (m.failed instanceof Dropped) return;
    Change(view, {picture: "failed"});
    outcome.after(element("p", {className: "error"}, "Could not draw the picture: " + words(m.failed)));
    return;
  }
  Change(view, {picture: m.notes > 0 ? "drawn" : "none"});
  if (m.notes === 0 || !m.bitmap || !m.channels || !m.colours) {
    outcome.after(element("p", {className: "muted"}, "No notes to draw: the listing plays no note."));
    return;
  }
  const {channels, colours} = m;
  const caption = `${count(m.notes, "note")} on ${count(channels.length, "channel")}, ${count(m.ticks, "tick")}`;
  const about = `Notes ${m.low} to ${m.high} from bottom to top, time from left to right` +
                (view.status !== 0 ? "; the black and white line marks where the listing stopped." : ".");
  // The picture's text alternative says what it shows.
  const on = channels.length === 1 ? `channel ${channels[0]}`
                                    : `channels ${channels.slice(0, -1).join(", ")} and ${channels[channels.length - 1]}`;
  const canvas = element("canvas", {width: m.bitmap.width, height: m.bitmap.height,
                                    ariaLabel: `Piano roll of ${view.name}: ${caption}, on ${on}. ${about}`});
  canvas.setAttribute("role", "img");
  const context = /** @type {ImageBitmapRenderingContext} */ (canvas.getContext("bitmaprenderer"));
  context.transferFromImageBitmap(m.bitmap);
  const playhead = element("div", {className: "playhead"});
  const play = element("button", {type: "button", className: "play"}, "Play");
  const stop = element("button", {type: "button", className: "stop", disabled: true}, "Stop");
  play.addEventListener("click", () => Play(view));
  stop.addEventListener("click", StopPlaying);
  view.music?.prepend(play, " ", stop, " ");
  Object.assign(view, {playhead, span: m.span});
  const key = element("ul", {className: "key", ariaLabel: "Colours of the channels"},
                      ...channels.map((c) => {
                        const swatch = element("span", {});
                        swatch.style.background = colours[c];
                        return element("li", {}, swatch, `channel ${c}`);
                      }));
  outcome.after(element("figure", {className: "roll"}, element("div", {className: "stage"}, canvas, playhead),
                        key, element("p", {className: "caption"}, caption),
                        element("p", {className: "muted"}, about)));
}

// Why a file could not be read, the browser's reason ending the sentence,
// and what to do.
/** @param {View} view @param {string} why @param {boolean} again */
function Unreadable(view, why, again) {
  return `Could not read ${view.name}${again ? " again" : ""}: ${why.replace(/\.+$/, "")}. ` +
         `Check that the file is still there${again ? ", unchanged," : ""} and that you may read it, ` +
         "then choose it again.";
}

// What a failed job says: a worker that stopped says so itself; any other
// failure is the song's file, which could not be read.
/** @param {View} view @param {unknown} e @param {boolean} again */
function Why(view, e, again) {
  if (e instanceof Stopped) return e.message;
  return Unreadable(view, words(e), again);
}

// A failure's own words.
/** @param {unknown} e */
const words = (e) => (e instanceof Error ? e.message : String(e));

/** @param {View} view @param {unknown} e */
function Failed(view, e) {
  if (e instanceof Dropped) return;
  view.progress.replaceWith(element("p", {className: "error"}, Why(view, e, false)));
  Change(view, {status: "failed"});
  Say(`${view.name}: could not be listed.`);
}

// A button whose work is under way says so, and does nothing more until it
// is done; it stays where the focus is (a disabled button would lose it).
/** @param {HTMLButtonElement} button @param {string | null} doing what it says meanwhile; null when done */
function Busy(button, doing) {
  if (doing) {
    button.dataset.label = button.textContent ?? "";
    button.textContent = doing;
    button.setAttribute("aria-disabled", "true");
  } else {
    button.textContent = button.dataset.label ?? "";
    button.removeAttribute("aria-disabled");
  }
}
/** @param {HTMLButtonElement} button */
const busy = (button) => button.getAttribute("aria-disabled") === "true";

// Save listing: the listing made anew, all of it, handed to the browser as a
// download. A failure may be tried again, though a browser may refuse a file
// changed since it was chosen.
/** @param {View} view @param {HTMLButtonElement} save */
async function SaveListing(view, save) {
  if (busy(save)) return;
  Busy(save, "Making the listing…");
  Say(`Making the listing of ${view.name}…`);
  /** @type {Blob} */
  let listing;
  try {
    listing = await maker.run({kind: "save", file: view.file, name: view.name}, view);
  } catch (e) {
    if (e instanceof Dropped) return;
    Trouble(view, Why(view, e, true));
    Busy(save, null);
    return;
  }
  const link = element("a", {className: "save", href: URL.createObjectURL(listing),
                             download: view.name + ".txt"}, "Save listing");
  const focused = document.activeElement === save;
  save.replaceWith(link);
  if (focused) link.focus();
  Change(view, {saved: true});
  Say(`The listing of ${view.name} is saved as ${link.download}.`);
  link.click();
}

// The song's MIDI file at a rate, made by qmarch-midi the first time it is
// asked for at that rate. Of those made, only the one asked for last is kept.
/** @param {View} view @param {number} at */
function MidiAt(view, at) {
  let made = view.made.get(at);
  if (!made) {
    const file = maker.run({kind: "midi", file: view.file, name: view.name, rate: at}, view)
      .then((m) => Made(view, m), (e) => {
        throw e instanceof Dropped ? e : new Error(Why(view, e, true));
      });
    /** @type {MidiFile} */
    const entry = made = {file, done: false};
    view.made.set(at, entry);
    file.then(() => { entry.done = true; }, () => {
      if (view.made.get(at) === entry) view.made.delete(at);
    });
  }
  for (const [other, old] of view.made) if (other !== at && old.done) view.made.delete(other);
  return made.file;
}

// What qmarch-midi says of a song (events left out, a damaged song's file
// incomplete) is shown once; where it wrote no file, why is its failure.
/** @param {View} view @param {Made} m */
function Made(view, m) {
  if (m.file.size === 0) throw new Error(m.stderr.trim() || "qmarch-midi wrote no MIDI file.");
  if (m.stderr && !view.said) {
    view.said = true;
    view.music?.after(element("pre", {className: "error said"}, m.stderr.trimEnd()));
  }
  return m.file;
}

// Shows a song as playing ("true"), paused ("paused") or stopped (null).
/** @param {View} view @param {"true" | "paused" | null} state */
function Show(view, state) {
  const {section} = view;
  const play = /** @type {HTMLButtonElement} */ (section.querySelector("button.play"));
  const stop = /** @type {HTMLButtonElement} */ (section.querySelector("button.stop"));
  Change(view, {playing: state});
  play.textContent = state === "true" ? "Pause" : "Play";
  // The focus leaves Stop as it is disabled; it goes back to Play.
  if (!state && document.activeElement === stop) play.focus();
  stop.disabled = !state;
  if (!state && view.playhead) view.playhead.style.left = "0";
  Say(`${view.name}: ${state === "true" ? "playing" : state === "paused" ? "paused" : "stopped"}.`);
}

// Play and Pause. A song starts from its beginning, and stops the one
// playing; the audio context is made at the click, which lets it sound.
/** @param {View} view */
async function Play(view) {
  if (playing?.view === view) {
    const {ctx} = playing, running = ctx.state === "running";
    await (running ? ctx.suspend() : ctx.resume());
    if (playing?.ctx === ctx) Show(view, running ? "paused" : "true");
    return;
  }
  StopPlaying();
  /** @type {Playing} */
  const now = playing = {view, ctx: new AudioContext(), busy: false};
  Show(view, "true");
  // Any rate's file will do: the score goes by its ticks, at the rate of the moment.
  /** @type {Blob} */
  let file;
  try {
    const first = view.made.values().next();
    file = await (first.done ? MidiAt(view, ticks) : first.value.file);
  } catch (e) {
    if (playing === now) StopPlaying();
    if (!(e instanceof Dropped)) Trouble(view, words(e));
    return;
  }
  if (playing !== now) return;   // stopped while its file was made
  const score = now.score = Score(now.ctx, file.slice(TRACK), ticks, now.ctx.currentTime + 0.1);
  now.timer = setInterval(() => Step(now, score), 50);
  Step(now, score);
}

// Moves the playhead, and keeps a second of the song handed to the synth
// ahead of what sounds; a while after its last note has ended, the song
// stops. (A timer, not animation frames: WebKitGTK has been seen to stop
// giving this page animation frames part way through the page's test, while
// its timers went on. A paused context's clock may still move a little in
// WebKit: the playhead stays.)
/** @param {Playing} now @param {ReturnType<typeof Score>} score */
async function Step(now, score) {
  const {view, ctx} = now;
  if (ctx.state === "running" && view.playhead)
    view.playhead.style.left = `${Math.min(100, score.tick(ctx.currentTime) / view.span * 100)}%`;
  if (now.busy) return;
  now.busy = true;
  await score.ahead(ctx.currentTime + 1);
  now.busy = false;
  if (playing === now && ctx.currentTime > score.end + 0.5) StopPlaying();
}

function StopPlaying() {
  if (!playing) return;
  const {view, ctx, timer} = playing;
  playing = null;
  clearInterval(timer);
  ctx.close();
  Show(view, null);
}

/** @param {View} view */
function MidiButton(view) {
  const button = element("button", {type: "button", className: "midi"}, "Save as MIDI");
  button.addEventListener("click", () => SaveMidi(view, button));
  return button;
}

// Save as MIDI: the file at the rate chosen now, as a link that is clicked
// at once and may be clicked again; a new rate makes each saved file anew.
/** @param {View} view @param {HTMLButtonElement} button */
async function SaveMidi(view, button) {
  if (busy(button)) return;
  Busy(button, "Making the MIDI file…");
  Say(`Making the MIDI file of ${view.name}…`);
  try {
    const file = await MidiAt(view, ticks);
    const link = view.link = element("a", {className: "midi", download: view.name + ".mid",
                                           href: URL.createObjectURL(file)}, "Save as MIDI");
    const focused = document.activeElement === button;
    button.replaceWith(link);
    if (focused) link.focus();
    Say(`The MIDI file of ${view.name} is saved as ${link.download}.`);
    link.click();
  } catch (e) {
    if (e instanceof Dropped) return;
    Trouble(view, words(e));
    Busy(button, null);
  }
}

// A saved MIDI file made anew at the rate of the moment. Until it is, the
// link gives way to a button that says so, so that no one saves the old one.
/** @param {View} view @param {HTMLAnchorElement} link */
async function Relink(view, link) {
  const at = ticks;
  const making = element("button", {type: "button", className: "midi", disabled: true}, "Making the MIDI file…");
  (view.making ?? link).replaceWith(making);
  view.making = making;
  /** @type {Blob | null} */
  let file = null;
  try {
    file = await MidiAt(view, at);
  } catch (e) {
    if (e instanceof Dropped) return;
    if (view.making === making) Trouble(view, words(e));
  }
  if (view.making !== making) return;   // the rate changed again since
  view.making = null;
  if (!file) {
    view.link = null;
    making.replaceWith(MidiButton(view));
    return;
  }
  URL.revokeObjectURL(link.href);
  link.href = URL.createObjectURL(file);
  making.replaceWith(link);
}

// What went wrong after the listing, the latest only.
/** @param {View} view @param {string} why */
function Trouble(view, why) {
  const trouble = element("p", {className: "error"}, why);
  if (view.trouble) view.trouble.replaceWith(trouble);
  else view.section.append(trouble);
  view.trouble = trouble;
  Say(why);
}

byId("clear").addEventListener("click", () => {
  for (const view of [...views.values()]) Drop(view);
  results.replaceChildren();
  Say("Results cleared.");
});
byId("files").addEventListener("change", (event) => {
  const input = /** @type {HTMLInputElement} */ (event.target);
  if (input.files) ListFiles(input.files);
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
  if (event.dataTransfer) ListFiles(event.dataTransfer.files);
});
rate.addEventListener("change", () => {
  if (!valid(rate.valueAsNumber)) return;
  ticks = rate.valueAsNumber;
  try {
    localStorage.setItem(RATE_KEY, String(ticks));
  } catch (e) {
    // kept for this visit only
  }
  playing?.score?.rate(playing.ctx.currentTime, ticks);
  for (const view of views.values()) if (view.link) Relink(view, view.link);
});
