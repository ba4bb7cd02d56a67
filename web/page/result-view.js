// A result shown as its workers come to it: the lister's listing (its start,
// its exit status in words, its error line apart), then the drawer's piano
// roll with its channels, Play and the saved files, whichever came first;
// where a damaged song breaks; or why it could not be listed. Each part is
// given what it needs of the result, and hands back what it made.
import {count, element, say, sizeText, words} from "./dom.js";
import {Dropped} from "./jobs.js";
import {createChannelKey} from "./channels.js";
import {createFaultView} from "./fault-view.js";
import {createPlayControls} from "./playback.js";
import {createSoundButtons} from "./recording.js";
import {createResult, whyFailed} from "./result.js";
import {createRollCanvas, paintRoll} from "./roll.js";
import {createMidiButton, createMidiFiles, saveListing} from "./saving.js";

/** @typedef {import("./result.js").Result} Result */
/**
 * What a result needs of the page: the programs' worker's queues, the rate,
 * the SoundFont chosen and the player.
 * @typedef {object} PageWork
 * @property {import("./jobs.js").JobQueue} lister
 * @property {import("./jobs.js").JobQueue} drawer
 * @property {import("./jobs.js").JobQueue} maker
 * @property {import("./rate.js").Rate} rate
 * @property {import("./soundfont.js").SoundFontChoice} soundFonts
 * @property {import("./sound-options.js").SoundOptions} soundOptions
 * @property {import("./playback.js").Player} player
 */
/**
 * What the listing's part made, for the picture's to go beside: the line of
 * its outcome, and the paragraph of its music with its MIDI files, where the
 * song has events.
 * @typedef {{outcome: HTMLElement, music: {paragraph: HTMLElement, midiFiles: import("./saving.js").MidiFiles} | null}} ListingShown
 */

/**
 * A result for a file, listed and drawn as its workers come to it.
 * @param {File} file @param {PageWork} work @returns {Result}
 */
export function showResult(file, work) {
  const result = createResult(file), task = {file, name: file.name}, {signal} = result;
  const progress = element("p", {className: "progress"}, "Waiting…");
  result.section.append(progress);
  const listed = work.lister.run({kind: "list", ...task}, signal, (readBytes) => {
    progress.textContent = `Listing… ${sizeText(readBytes)} of ${sizeText(file.size)} read`;
  });
  // The status first: the drawer, which reads the song too, starts once the
  // listing has come, and takes no core from it.
  /** @type {Promise<Roll | {failed: unknown}>} */
  const drawn = listed.then(() => work.drawer.run({kind: "draw", ...task}, signal)).catch((e) => ({failed: e}));
  const shown = listed.then((listing) => {
    progress.remove();
    return showListing(result, listing, work);
  });
  listed.catch((e) => showFailure(result, progress, e));
  // A damaged song shows where it breaks, below its error line.
  listed.then((listing) => (listing.status === 0 ? null : work.drawer.run({kind: "fault", ...task}, signal)))
    .then((fault) => {
      if (fault) result.section.querySelector("pre.error")?.after(createFaultView(fault));
    }, () => {});
  Promise.all([listed, shown, drawn]).then(([listing, made, roll]) => showPicture(result, listing.status, made, roll,
                                                                                  work), (e) => {
    // A listing that failed says why; there is nothing to draw beside it.
    if (!(e instanceof Dropped)) result.show({picture: "none"});
  });
  return result;
}

/**
 * Ends what is still to come for a result that goes.
 * @param {Result} result @param {PageWork} work
 */
export function dropResult(result, work) {
  work.player.stopIfPlaying(result);
  result.drop();
}

/**
 * @param {Result} result @param {Listed} listing @param {PageWork} work
 * @returns {ListingShown}
 */
function showListing(result, listing, work) {
  const {section} = result;
  const lines = listing.preview.split("\n");
  if (lines[lines.length - 1] === "") lines.pop();
  // The error line is the last line of the listing; it is shown apart.
  const tailLines = listing.tail.split("\n");
  if (tailLines[tailLines.length - 1] === "") tailLines.pop();
  const last = tailLines[tailLines.length - 1] || "";
  const error = listing.status !== 0 && last.startsWith("Error: ") ? last : "";
  const whole = listing.preview.length === listing.sizeBytes;
  if (whole && error) lines.pop();
  const outcomeWords = listing.status === 0 ? "Listed to its end: exit status 0."
                                            : "Stopped with an error: exit status " + listing.status + ".";
  const save = element("button", {type: "button", className: "save"}, "Save listing");
  save.addEventListener("click", () => saveListing(result, save, work.maker, listing.sizeBytes));
  const outcome = element("p", {className: "outcome"}, outcomeWords, " ", save,
                          element("span", {className: "muted"}, ` (${sizeText(listing.sizeBytes)})`));
  section.append(outcome);
  /** @type {ListingShown["music"]} */
  let music = null;
  if (lines.length > 0) {   // a file that is not a song has no events to save
    const paragraph = element("p", {className: "music"});
    // What qmarch-midi says of the song goes after Save as MIDI.
    const midiFiles = createMidiFiles(result, (said) => paragraph.after(element("pre", {className: "error said"}, said)),
                                      work);
    paragraph.append(createMidiButton(result, midiFiles, listing.midiMostBytes, work));
    section.append(paragraph, element("pre", {tabIndex: 0, ariaLabel: "Listing of " + result.name}, lines.join("\n")));
    music = {paragraph, midiFiles};
  }
  if (!whole)
    section.append(element("p", {className: "muted"},
                           `The page shows the first ${sizeText(listing.preview.length)} of the listing; ` +
                           "Save listing gives the whole of it."));
  if (error) section.append(element("pre", {className: "error"}, error));
  if (listing.stderr) section.append(element("pre", {className: "error"}, listing.stderr));
  section.classList.add("status-" + (listing.status === 0 ? 0 : 1));
  result.show({status: listing.status});
  say(`${result.name}: ${outcomeWords}${error ? " " + error : ""}`);
  return {outcome, music};
}

/** @param {Result} result @param {HTMLElement} progress @param {unknown} e */
function showFailure(result, progress, e) {
  if (e instanceof Dropped) return;
  progress.replaceWith(element("p", {className: "error"}, whyFailed(result.name, e, false)));
  result.show({status: "failed"});
  say(`${result.name}: could not be listed.`);
}

// The picture goes in once the listing is there, whichever came first.
/**
 * @param {Result} result @param {number} status @param {ListingShown} listed
 * @param {Roll | {failed: unknown}} drawn @param {PageWork} work
 */
function showPicture(result, status, {outcome, music}, drawn, work) {
  if ("failed" in drawn) {
    if (drawn.failed instanceof Dropped) return;
    result.show({picture: "failed"});
    outcome.after(element("p", {className: "error"}, "Could not draw the picture: " + words(drawn.failed)));
    return;
  }
  if (!drawn.drawn || !music) {
    result.show({picture: "none"});
    outcome.after(element("p", {className: "muted"}, "No notes to draw: the listing plays no note."));
    return;
  }
  result.show({picture: "drawn"});
  const roll = drawn, {channels} = roll;
  const caption = `${count(roll.notes, "note")} on ${count(channels.length, "channel")}, ` +
                  count(roll.lengthTicks, "tick");
  const about = `Notes ${roll.lowNote} to ${roll.highNote} from bottom to top, time from left to right` +
                (status !== 0 ? "; the black and white line marks where the listing stopped." : ".");
  // The picture's text alternative says what it shows.
  const on = channels.length === 1 ? `channel ${channels[0]}`
                                    : `channels ${channels.slice(0, -1).join(", ")} and ${channels[channels.length - 1]}`;
  const canvas = createRollCanvas(roll);
  canvas.ariaLabel = `Piano roll of ${result.name}: ${caption}, on ${on}. ${about}`;
  canvas.setAttribute("role", "img");
  paintRoll(canvas, roll, result.heardChannels());
  result.onChannels(() => paintRoll(canvas, roll, result.heardChannels()));
  const {midiFiles, paragraph} = music;
  const controls = createPlayControls(result, {canvas, roll, midiFiles}, work.player);
  paragraph.prepend(controls.play, " ", controls.stop, " ");
  for (const button of createSoundButtons(result, {lengthTicks: roll.lengthTicks, channels, midiFiles}, work))
    paragraph.append(" ", button);
  outcome.after(element("figure", {className: "roll"}, element("div", {className: "stage"}, canvas, controls.playhead, controls.pass),
                        controls.from, createChannelKey(result, roll, work.soundFonts), element("p", {className: "caption"}, caption),
                        element("p", {className: "muted"}, about)));
}
