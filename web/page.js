"use strict";
// The page: takes the chosen or dropped files and hands each to both workers,
// and shows each result as it comes. The lister runs qmarch for the listing's
// start and end, and again for a listing to save, and qmarch-midi for the
// song's MIDI file; the drawer runs qmarch-midi for the events, and draws the
// notes. Each keeps nothing of a listing but what it shows. The page saves
// the MIDI file and plays it.
const results = document.getElementById("results");
const text = (id) => document.getElementById(id).textContent;
const code = (...ids) => URL.createObjectURL(new Blob(ids.map(text), {type: "text/javascript"}));
const lister = new Worker(code("qmarch-program", "qmarch-lister"));
const drawer = new Worker(code("qmarch-program", "qmarch-drawer"));
// The programs carry their WebAssembly as base64; it is handed over decoded,
// so that no instance asks for it as a URL.
const base64 = /data:application\/octet-stream;base64,([A-Za-z0-9+\/=]+)/.exec(text("qmarch-program"))[1];
const wasm = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
lister.postMessage({wasm});
drawer.postMessage({wasm});

const views = new Map();
let next = 0;

// Ticks a second, for Play and Save as MIDI, kept for the next visit where
// the browser lets the page keep it.
const rate = document.getElementById("rate");
const RATE_KEY = "qmarch-rate";
const valid = (ticks) => Number.isInteger(ticks) && ticks >= 1 && ticks <= 1000;
let ticks = 60;
try {
  const kept = Number(localStorage.getItem(RATE_KEY));
  if (valid(kept)) ticks = rate.valueAsNumber = kept;
} catch (e) {
  // A page from file:// may have no storage; it starts at 60 each time.
}

// The one song playing or paused, if any: its view, its audio context and
// its score.
let playing = null;

function element(tag, props, ...children) {
  const e = Object.assign(document.createElement(tag), props);
  e.append(...children);
  return e;
}

function count(n, thing) {
  return `${n} ${thing}${n === 1 ? "" : "s"}`;
}

function bytes(size) {
  if (size < 1 << 10) return count(size, "byte");
  return size < 1 << 20 ? `${(size / (1 << 10)).toFixed(1)} KiB` : `${(size / (1 << 20)).toFixed(1)} MiB`;
}

// A file chosen again replaces its own result; what is still to come for the
// old one is dropped.
function ListFiles(files) {
  for (const file of files) {
    const id = next++;
    const progress = element("p", {className: "progress"}, "Waiting…");
    const section = element("section", {className: "result"}, element("h2", {}, file.name), progress);
    section.dataset.file = file.name;
    const old = [...views].find(([, view]) => view.name === file.name);
    if (old) {
      if (playing?.view === old[1]) StopPlaying();
      old[1].section.replaceWith(section);
      views.delete(old[0]);
    } else {
      results.append(section);
    }
    views.set(id, {id, section, progress, name: file.name, file, made: new Map()});
    lister.postMessage({id, file, name: file.name});
    drawer.postMessage({id, file, name: file.name});
  }
}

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
  save.addEventListener("click", () => {
    save.disabled = true;
    save.textContent = "Making the listing…";
    lister.postMessage({id: m.id, file: view.file, name: view.name, save: true});
  });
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
  section.dataset.status = String(m.status);
}

// The picture comes from the drawer, which may finish before or after the
// listing's end reaches the page; it goes in once both are there.
function Roll(view, m) {
  const {section} = view, outcome = section.querySelector(".outcome");
  if (!outcome) {
    // The listing itself failed, and says why; there is nothing to draw beside it.
    section.dataset.picture = "none";
    return;
  }
  if (m.failed) {
    section.dataset.picture = "failed";
    outcome.after(element("p", {className: "error"}, "Could not draw the picture: " + m.failed));
    return;
  }
  section.dataset.picture = m.notes > 0 ? "drawn" : "none";
  if (m.notes === 0) {
    outcome.after(element("p", {className: "muted"}, "No notes to draw: the listing plays no note."));
    return;
  }
  const canvas = element("canvas", {width: m.bitmap.width, height: m.bitmap.height, role: "img",
                                    ariaLabel: `Piano roll of ${view.name}`});
  canvas.getContext("bitmaprenderer").transferFromImageBitmap(m.bitmap);
  view.playhead = element("div", {className: "playhead"});
  view.span = m.span;
  const play = element("button", {type: "button", className: "play"}, "Play");
  const stop = element("button", {type: "button", className: "stop", disabled: true}, "Stop");
  play.addEventListener("click", () => Play(view));
  stop.addEventListener("click", StopPlaying);
  view.music.prepend(play, " ", stop, " ");
  const key = element("ul", {className: "key", ariaLabel: "Colours of the channels"},
                      ...m.channels.map((c) => element("li", {},
                          element("span", {style: `background:${m.colours[c]}`}), `channel ${c}`)));
  const caption = element("p", {className: "caption"},
                          `${count(m.notes, "note")} on ${count(m.channels.length, "channel")}, ` +
                          count(m.ticks, "tick"));
  const about = `Notes ${m.low} to ${m.high} from bottom to top, time from left to right` +
                (section.dataset.status !== "0" ? "; the black and white line marks where the listing stopped."
                                                : ".");
  outcome.after(element("figure", {className: "roll"}, element("div", {className: "stage"}, canvas, view.playhead),
                        key, caption,
                        element("p", {className: "muted"}, about)));
}

// A file a worker may not read is read here, whole, and handed over.
async function Hand(id, view, worker) {
  try {
    const bytes = await view.file.arrayBuffer();
    worker.postMessage({id, bytes}, [bytes]);
  } catch (e) {
    worker.postMessage({id, unreadable: `${e.name}: ${e.message}`});
  }
}

// The listing made anew, all of it, handed to the browser as a download.
function Saved(view, m) {
  const save = view.section.querySelector("button.save");
  const link = element("a", {className: "save", href: URL.createObjectURL(m.listing),
                             download: view.name + ".txt"}, "Save listing");
  save.replaceWith(link);
  view.section.dataset.saved = "true";
  link.click();
}

// The song's MIDI file at a rate, made by qmarch-midi in the lister the
// first time it is asked for at that rate. Of those made, only the one asked
// for last is kept.
function MidiAt(view, rate) {
  let made = view.made.get(rate);
  if (!made) {
    made = {done: false};
    made.file = new Promise((resolve, reject) => Object.assign(made, {resolve, reject}));
    view.made.set(rate, made);
    lister.postMessage({id: view.id, file: view.file, name: view.name, midi: rate});
  }
  for (const [other, old] of view.made) if (other !== rate && old.done) view.made.delete(other);
  return made.file;
}

// What qmarch-midi says of a song (events left out, a damaged song's file
// incomplete) is shown once; where it wrote no file, why is its failure.
function Made(view, m) {
  const made = view.made.get(m.rate);
  if (!made) return;
  made.done = true;
  if (m.file.size === 0) {
    view.made.delete(m.rate);
    made.reject(new Error(m.stderr.trim() || "qmarch-midi wrote no MIDI file."));
    return;
  }
  if (m.stderr && !view.said) {
    view.said = true;
    view.music.after(element("pre", {className: "error said"}, m.stderr.trimEnd()));
  }
  made.resolve(m.file);
}

// Shows a song as playing ("true"), paused ("paused") or stopped (null).
function Show(view, state) {
  const play = view.section.querySelector("button.play"), stop = view.section.querySelector("button.stop");
  if (state) view.section.dataset.playing = state;
  else delete view.section.dataset.playing;
  play.textContent = state === "true" ? "Pause" : "Play";
  stop.disabled = !state;
  if (!state) view.playhead.style.left = "0";
}

// Play and Pause. A song starts from its beginning, and stops the one
// playing; the audio context is made at the click, which lets it sound.
async function Play(view) {
  if (playing?.view === view) {
    const {ctx} = playing, running = ctx.state === "running";
    await (running ? ctx.suspend() : ctx.resume());
    if (playing?.ctx === ctx) Show(view, running ? "paused" : "true");
    return;
  }
  StopPlaying();
  const now = playing = {view, ctx: new AudioContext(), busy: false};
  Show(view, "true");
  // Any rate's file will do: the score goes by its ticks, at the rate of the moment.
  let file;
  try {
    file = await (view.made.size > 0 ? view.made.values().next().value.file : MidiAt(view, ticks));
  } catch (e) {
    StopPlaying();
    Trouble(view, e.message);
    return;
  }
  if (playing !== now) return;   // stopped while its file was made
  now.score = Score(now.ctx, file.slice(TRACK), ticks, now.ctx.currentTime + 0.1);
  now.timer = setInterval(() => Step(now), 50);
  Step(now);
}

// Moves the playhead, and keeps a second of the song handed to the synth
// ahead of what sounds; a while after its last note has ended, the song
// stops. (A timer, not animation frames: WebKitGTK has been seen to stop
// giving this page animation frames part way through the page's test, while
// its timers went on. A paused context's clock may still move a little in
// WebKit: the playhead stays.)
async function Step(now) {
  const {view, ctx, score} = now;
  if (ctx.state === "running")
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

function MidiButton(view) {
  const button = element("button", {type: "button", className: "midi"}, "Save as MIDI");
  button.addEventListener("click", () => SaveMidi(view, button));
  return button;
}

// Save as MIDI: the file at the rate chosen now, as a link that is clicked
// at once and may be clicked again; a new rate makes each saved file anew.
async function SaveMidi(view, button) {
  button.disabled = true;
  button.textContent = "Making the MIDI file…";
  try {
    const file = await MidiAt(view, ticks);
    view.link = element("a", {className: "midi", download: view.name + ".mid", href: URL.createObjectURL(file)},
                        "Save as MIDI");
    button.replaceWith(view.link);
    view.link.click();
  } catch (e) {
    Trouble(view, e.message);
    button.disabled = false;
    button.textContent = "Save as MIDI";
  }
}

// A saved MIDI file made anew at the rate of the moment. Until it is, the
// link gives way to a button that says so, so that no one saves the old one.
async function Relink(view) {
  const {link} = view, rate = ticks;
  const making = element("button", {type: "button", className: "midi", disabled: true}, "Making the MIDI file…");
  (view.making ?? link).replaceWith(making);
  view.making = making;
  let file = null;
  try {
    file = await MidiAt(view, rate);
  } catch (e) {
    if (view.making === making) Trouble(view, e.message);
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
function Trouble(view, why) {
  const trouble = element("p", {className: "error"}, why);
  if (view.trouble) view.trouble.replaceWith(trouble);
  else view.section.append(trouble);
  view.trouble = trouble;
}

// Why a file could not be read, the browser's reason ending the sentence,
// and what to do.
function Unreadable(view, why, again) {
  return `Could not read ${view.name}${again ? " again" : ""}: ${String(why).replace(/\.+$/, "")}. ` +
         `Check that the file is still there${again ? ", unchanged," : ""} and that you may read it, ` +
         "then choose it again.";
}

// A run after the listing's own failed: the file went away, or may no longer
// be read. A MIDI file asked for fails where it was asked for; a listing to
// save, here. Either may be tried again, though a browser may refuse a file
// changed since it was chosen.
function FailedAgain(view, why, rate) {
  const message = Unreadable(view, why, true);
  const made = view.made.get(rate);
  if (made) {
    view.made.delete(rate);
    made.reject(new Error(message));
    return;
  }
  Trouble(view, message);
  const save = view.section.querySelector("button.save");
  if (save) {
    save.disabled = false;
    save.textContent = "Save listing";
  }
}

function Failed(view, why) {
  view.progress.replaceWith(element("p", {className: "error"}, Unreadable(view, why, false)));
  view.section.dataset.status = "failed";
}

function Message(event) {
  const m = event.data, view = views.get(m.id);
  if (!view) return;   // its result was cleared or replaced
  if (m.type === "read") {
    Hand(m.id, view, event.target);
  } else if (m.type === "saved") {
    Saved(view, m);
  } else if (m.type === "progress") {
    view.progress.textContent = `Listing… ${bytes(m.size)} so far`;
  } else if (m.type === "done") {
    Done(view, m);
    if (view.roll) Roll(view, view.roll);
  } else if (m.type === "roll") {
    if (view.section.dataset.status) Roll(view, m);
    else view.roll = m;
  } else if (m.type === "midi") {
    Made(view, m);
  } else if (m.type === "failed" && view.section.dataset.status) {
    FailedAgain(view, m.message, m.midi);
  } else if (m.type === "failed") {
    Failed(view, m.message);
  }
}
lister.onmessage = Message;
drawer.onmessage = Message;

document.getElementById("clear").addEventListener("click", () => {
  StopPlaying();
  views.clear();
  results.replaceChildren();
});
document.getElementById("files").addEventListener("change", (event) => {
  ListFiles(event.target.files);
  event.target.value = "";
});
document.addEventListener("dragover", (event) => {
  event.preventDefault();
  document.body.classList.add("dragging");
});
document.addEventListener("dragleave", () => document.body.classList.remove("dragging"));
document.addEventListener("drop", (event) => {
  event.preventDefault();
  document.body.classList.remove("dragging");
  ListFiles(event.dataTransfer.files);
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
  for (const view of views.values()) if (view.link) Relink(view);
});
