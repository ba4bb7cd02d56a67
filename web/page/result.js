// A song's result as it comes: the lister's listing (its start, its exit
// status in words, its error line apart), then the drawer's piano roll with
// its channels, Play and Stop, whichever came first; or why it could not be
// listed.
import {count, element, say, sizeText, words} from "./dom.js";
import {Dropped} from "./jobs.js";
import {createChannelKey} from "./channels.js";
import {createFaultView} from "./fault-view.js";
import {createStart} from "./playback.js";
import {wavButton} from "./recording.js";
import {createRollCanvas, paintRoll} from "./roll.js";
import {midiButton, saveListing} from "./saving.js";
import {change, createView, whyFailed} from "./view.js";

/** @typedef {import("./view.js").View} View */
/**
 * What a result needs of the page: its workers' queues, the rate, the
 * SoundFont and the player.
 * @typedef {object} PageWork
 * @property {import("./jobs.js").JobQueue} lister
 * @property {import("./jobs.js").JobQueue} drawer
 * @property {import("./jobs.js").JobQueue} maker
 * @property {() => number} ticksPerSecond
 * @property {() => import("./soundfont.js").Chosen | null} soundFont
 * @property {import("./playback.js").Player} player
 */

/**
 * A result for a file, listed and drawn as its workers come to it.
 * @param {File} file @param {PageWork} work @returns {View}
 */
export function showResult(file, work) {
  const view = createView(file);
  const task = {file, name: file.name}, {signal} = view.jobs;
  const listed = work.lister.run({kind: "list", ...task}, signal, (sizeBytes) => {
    view.progress.textContent = `Listing… ${sizeText(sizeBytes)} so far`;
  });
  /** @type {Promise<Roll | {failed: unknown}>} */
  const drawn = work.drawer.run({kind: "draw", ...task}, signal).catch((e) => ({failed: e}));
  listed.then((m) => showListing(view, m, work), (e) => showFailure(view, e));
  // A damaged song shows where it breaks, below its error line.
  listed.then((m) => (m.status === 0 ? null : work.drawer.run({kind: "fault", ...task}, signal)))
    .then((fault) => {
      if (fault) view.section.querySelector("pre.error")?.after(createFaultView(fault));
    }, () => {});
  Promise.all([listed, drawn]).then(([, roll]) => showPicture(view, roll, work), (e) => {
    // A listing that failed says why; there is nothing to draw beside it.
    if (!(e instanceof Dropped)) change(view, {picture: "none"});
  });
  return view;
}

/**
 * Ends what is still to come for a result that goes.
 * @param {View} view @param {PageWork} work
 */
export function dropResult(view, work) {
  work.player.stopIfPlaying(view);
  view.jobs.abort();
}

/** @param {View} view @param {Listed} m @param {PageWork} work */
function showListing(view, m, work) {
  const {section} = view;
  view.progress.remove();
  const lines = m.preview.split("\n");
  if (lines[lines.length - 1] === "") lines.pop();
  // The error line is the last line of the listing; it is shown apart.
  const tailLines = m.tail.split("\n");
  if (tailLines[tailLines.length - 1] === "") tailLines.pop();
  const last = tailLines[tailLines.length - 1] || "";
  const error = m.status !== 0 && last.startsWith("Error: ") ? last : "";
  const whole = m.preview.length === m.sizeBytes;
  if (whole && error) lines.pop();
  const outcome = m.status === 0 ? "Listed to its end: exit status 0."
                                 : "Stopped with an error: exit status " + m.status + ".";
  const save = element("button", {type: "button", className: "save"}, "Save listing");
  save.addEventListener("click", () => saveListing(view, save, work));
  section.append(element("p", {className: "outcome"}, outcome, " ", save,
                         element("span", {className: "muted"}, ` (${sizeText(m.sizeBytes)})`)));
  if (lines.length > 0) {   // a file that is not a song has no events to save
    view.music = element("p", {className: "music"}, midiButton(view, work));
    section.append(view.music,
                   element("pre", {tabIndex: 0, ariaLabel: "Listing of " + view.name}, lines.join("\n")));
  }
  if (!whole)
    section.append(element("p", {className: "muted"},
                           `The page shows the first ${sizeText(m.preview.length)} of the listing; ` +
                           "Save listing gives the whole of it."));
  if (error) section.append(element("pre", {className: "error"}, error));
  if (m.stderr) section.append(element("pre", {className: "error"}, m.stderr));
  section.classList.add("status-" + (m.status === 0 ? 0 : 1));
  change(view, {status: m.status});
  say(`${view.name}: ${outcome}${error ? " " + error : ""}`);
}

/** @param {View} view @param {unknown} e */
function showFailure(view, e) {
  if (e instanceof Dropped) return;
  view.progress.replaceWith(element("p", {className: "error"}, whyFailed(view, e, false)));
  change(view, {status: "failed"});
  say(`${view.name}: could not be listed.`);
}

// The picture goes in once the listing is there, whichever came first.
/** @param {View} view @param {Roll | {failed: unknown}} m @param {PageWork} work */
function showPicture(view, m, work) {
  const {section} = view, outcome = /** @type {HTMLElement} */ (section.querySelector(".outcome"));
  if ("failed" in m) {
    if (m.failed instanceof Dropped) return;
    change(view, {picture: "failed"});
    outcome.after(element("p", {className: "error"}, "Could not draw the picture: " + words(m.failed)));
    return;
  }
  if (!m.drawn) {
    change(view, {picture: "none"});
    outcome.after(element("p", {className: "muted"}, "No notes to draw: the listing plays no note."));
    return;
  }
  change(view, {picture: "drawn"});
  const {channels} = m;
  const caption = `${count(m.notes, "note")} on ${count(channels.length, "channel")}, ${count(m.lengthTicks, "tick")}`;
  const about = `Notes ${m.lowNote} to ${m.highNote} from bottom to top, time from left to right` +
                (view.status !== 0 ? "; the black and white line marks where the listing stopped." : ".");
  // The picture's text alternative says what it shows.
  const on = channels.length === 1 ? `channel ${channels[0]}`
                                    : `channels ${channels.slice(0, -1).join(", ")} and ${channels[channels.length - 1]}`;
  const canvas = createRollCanvas(m);
  canvas.ariaLabel = `Piano roll of ${view.name}: ${caption}, on ${on}. ${about}`;
  canvas.setAttribute("role", "img");
  view.painted = {canvas, roll: m};
  paintRoll(canvas, m, view.heardChannels);
  const playhead = element("div", {className: "playhead"});
  const play = element("button", {type: "button", className: "play"}, "Play");
  const stop = element("button", {type: "button", className: "stop", disabled: true}, "Stop");
  play.addEventListener("click", () => work.player.playOrPause(view));
  stop.addEventListener("click", () => work.player.stop());
  view.music?.prepend(play, " ", stop, " ");
  const wav = wavButton(view, work);
  view.music?.append(" ", wav);
  Object.assign(view, {playhead, spanTicks: m.spanTicks, lengthTicks: m.lengthTicks, wav});
  const key = createChannelKey(view, m, work);
  outcome.after(element("figure", {className: "roll"}, element("div", {className: "stage"}, canvas, playhead),
                        createStart(view, canvas, m.lengthTicks, work.player), key,
                        element("p", {className: "caption"}, caption), element("p", {className: "muted"}, about)));
}
